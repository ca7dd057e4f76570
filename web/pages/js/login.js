// 登录: name and password; a wrong login and the throttle's wait are said under the form.

import {request, ApiError} from "./api.js";
import {byId, say} from "./dom.js";

// Only a page of this console: a link from elsewhere cannot send the user on to another site.
function nextAddress() {
    const next = new URLSearchParams(location.search).get("next") ?? "";
    if (!next.startsWith("/"))
        return "/";
    // Read as the browser will read it: it drops tabs and line breaks, and takes a backslash for "/".
    const target = new URL(next, location.origin);
    if (target.origin !== location.origin || target.pathname === "/login.html")
        return "/";
    return target.pathname + target.search + target.hash;
}

function minutesOf(response) {
    const seconds = Number(response?.headers.get("Retry-After"));
    return Number.isFinite(seconds) && seconds > 0 ? Math.ceil(seconds / 60) : 0;
}

async function logIn(event) {
    event.preventDefault();
    const form = byId("login-form");
    const message = byId("login-message");
    const name = byId("login-name").value;
    const password = byId("login-password").value;
    if (!name || !password) {
        say(message, "请输入用户名和密码");
        (name ? byId("login-password") : byId("login-name")).focus();
        return;
    }
    const button = byId("login-button");
    button.disabled = true;
    try {
        await request("POST", "/api/v1/login", {json: {name, password}, noLoginRedirect: true});
        location.assign(nextAddress());
    } catch (error) {
        let text = error.message;
        if (error instanceof ApiError && error.status === 429) {
            const minutes = minutesOf(error.response);
            if (minutes > 0)
                text = `登录失败次数过多，请 ${minutes} 分钟后再试`;
        }
        say(message, text);
        byId("login-password").value = "";
        byId("login-password").focus();
        form.classList.add("failed");
    } finally {
        button.disabled = false;
    }
}

byId("login-form").addEventListener("submit", logIn);
