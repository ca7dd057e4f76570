// What every page of the console does first: asks who is logged in (the login page when nobody
// is), shows what the role may use, wires the logout button and follows the check runs.

import {getJson, request, setCsrfToken, ApiError} from "./api.js";
import {byId, replaceChildren, el} from "./dom.js";
import {followRuns} from "./runs.js";

const RANKS = {viewer: 1, editor: 2, admin: 3};

export function allows(session, role) {
    return (RANKS[session?.role] ?? 0) >= (RANKS[role] ?? 99);
}

const ROLE_TITLES = {viewer: "查看者", editor: "编辑者", admin: "管理员"};
export function roleTitle(role) {
    return ROLE_TITLES[role] ?? role;
}

// Shows an error where the page's content would be.
export function showPageError(message) {
    const main = byId("main");
    replaceChildren(main, el("p", {class: "page-error", role: "alert"}, message));
}

// Starts the page for a session of at least `role`; resolves to the session ({name, role}) or
// to null when the page cannot be shown (then it says why, or the browser is on its way to the
// login page).
export async function startPage(role = "viewer") {
    let session;
    try {
        session = await getJson("/api/v1/session");
    } catch (error) {
        if (error instanceof ApiError && error.status !== 401)
            showPageError(error.message);
        return null;
    }
    setCsrfToken(session.csrf_token);
    document.body.dataset.role = session.role;
    for (const element of document.querySelectorAll("[data-role]"))
        element.hidden = !allows(session, element.dataset.role);
    const who = document.getElementById("who-name");
    if (who)
        who.textContent = `${session.name}（${roleTitle(session.role)}）`;
    const logout = document.getElementById("logout");
    if (logout)
        logout.addEventListener("click", async () => {
            try {
                await request("POST", "/api/v1/logout", {noLoginRedirect: true});
            } catch {
                // The session may have ended already: the login page either way.
            }
            location.assign("/login.html");
        });
    if (!allows(session, role)) {
        showPageError("您的角色无权查看此页面。");
        return null;
    }
    followRuns(session);
    return session;
}
