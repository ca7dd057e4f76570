// 用户 (admin): the console's users (add, change role, reset password, delete) and the API
// tokens of scripts (add, shown once; revoke).

import {getJson, sendJson, request} from "./api.js";
import {byId, el, replaceChildren, say} from "./dom.js";
import {startPage, roleTitle} from "./layout.js";
import {ask, inform, OK, CANCEL, APP_TITLE} from "./dialog.js";

const ROLES = ["viewer", "editor", "admin"];

function roleOptions(select, chosen) {
    replaceChildren(select, ROLES.map(role => el("option", {value: role, selected: role === chosen}, roleTitle(role))));
    select.value = chosen;
}

// A dialog asking a new password twice; resolves to the password or null.
function askPassword(name) {
    return new Promise(resolve => {
        const before = document.activeElement;
        let result = null;
        const first = el("input", {type: "password", id: "reset-password", autocomplete: "new-password"});
        const second = el("input", {type: "password", id: "reset-password2", autocomplete: "new-password"});
        const message = el("p", {class: "form-message", role: "alert"});
        const form = el("form", {method: "dialog", novalidate: true},
            el("p", {class: "field"}, el("label", {for: "reset-password"}, "新密码（至少 10 个字符）："), first),
            el("p", {class: "field"}, el("label", {for: "reset-password2"}, "确认新密码："), second),
            message,
            el("div", {class: "dialog-buttons"},
                el("button", {type: "submit", class: "primary"}, "确定"),
                el("button", {type: "button", "data-answer": "cancel"}, "取消")));
        const dialog = el("dialog", {"aria-labelledby": "reset-title"},
            el("h2", {id: "reset-title"}, `重置“${name}”的密码`), form);
        form.querySelector("[data-answer=cancel]").addEventListener("click", () => dialog.close());
        form.addEventListener("submit", event => {
            event.preventDefault();
            if (first.value !== second.value) {
                say(message, "两次输入的密码不一致");
                second.focus();
                return;
            }
            result = first.value;
            dialog.close();
        });
        dialog.addEventListener("close", () => {
            dialog.remove();
            if (before && document.contains(before))
                before.focus();
            resolve(result);
        });
        document.body.append(dialog);
        dialog.showModal();
        first.focus();
    });
}

// Shows the users; focus: the user whose role box takes the focus back (the table is made anew).
async function loadUsers(focus = null) {
    const answer = await getJson("/api/v1/users");
    replaceChildren(byId("users-body"), (answer.users ?? []).map(user => {
        const role = el("select", {"aria-label": `“${user.name}”的角色`});
        roleOptions(role, user.role);
        role.addEventListener("change", async () => {
            try {
                await sendJson("PATCH", "/api/v1/users/" + encodeURIComponent(user.name), {role: role.value});
                say(byId("users-message"), "");
            } catch (error) {
                role.value = user.role;
                await inform(APP_TITLE, error.message);
            }
            loadUsers(user.name);
        });
        const reset = el("button", {type: "button", "aria-label": `重置密码：${user.name}`}, "重置密码");
        reset.addEventListener("click", async () => {
            const password = await askPassword(user.name);
            if (password === null)
                return;
            try {
                await sendJson("PATCH", "/api/v1/users/" + encodeURIComponent(user.name), {password});
                await inform(APP_TITLE, `“${user.name}”的密码已重置。`);
            } catch (error) {
                await inform(APP_TITLE, error.message);
            }
        });
        const remove = el("button", {type: "button", class: "danger", "aria-label": `删除：${user.name}`}, "删除");
        remove.addEventListener("click", async () => {
            if (await ask("删除用户", `您真的要删除用户“${user.name}”吗？`, [OK, CANCEL]) !== OK)
                return;
            try {
                await request("DELETE", "/api/v1/users/" + encodeURIComponent(user.name));
            } catch (error) {
                await inform(APP_TITLE, error.message);
            }
            loadUsers();
        });
        return el("tr", {"data-name": user.name},
            el("td", {}, user.name),
            el("td", {}, role),
            el("td", {class: "nowrap"}, user.created_at ?? ""),
            el("td", {}, el("span", {class: "row-actions"}, reset, remove)));
    }));
    if (focus !== null)
        byId("users-body").querySelector(`tr[data-name="${CSS.escape(focus)}"] select`)?.focus();
}

async function loadTokens() {
    const answer = await getJson("/api/v1/tokens");
    const tokens = answer.tokens ?? [];
    if (tokens.length === 0) {
        replaceChildren(byId("tokens-body"), el("tr", {}, el("td", {colspan: "6", class: "empty"}, "还没有 API 令牌")));
        return;
    }
    replaceChildren(byId("tokens-body"), tokens.map(token => {
        const revoke = el("button", {type: "button", class: "danger", "aria-label": `吊销：${token.label}`}, "吊销");
        revoke.addEventListener("click", async () => {
            if (await ask("吊销令牌", `您真的要吊销令牌“${token.label}”吗？使用它的脚本将无法再访问控制台。`, [OK, CANCEL]) !== OK)
                return;
            try {
                await request("DELETE", "/api/v1/tokens/" + encodeURIComponent(token.id));
            } catch (error) {
                await inform(APP_TITLE, error.message);
            }
            loadTokens();
        });
        return el("tr", {"data-id": token.id},
            el("td", {}, token.label),
            el("td", {}, roleTitle(token.role)),
            el("td", {class: "nowrap"}, token.created_at ?? ""),
            el("td", {class: "nowrap"}, token.last_used_at ?? "从未使用"),
            el("td", {class: "nowrap"}, token.expires_at ?? "永不过期"),
            el("td", {}, revoke));
    }));
}

async function addUser(event) {
    event.preventDefault();
    const message = byId("users-message");
    const name = byId("user-name").value;
    const password = byId("user-password").value;
    if (password !== byId("user-password2").value) {
        say(message, "两次输入的密码不一致");
        byId("user-password2").focus();
        return;
    }
    try {
        await sendJson("POST", "/api/v1/users", {name, role: byId("user-role").value, password});
        byId("user-form").reset();
        roleOptions(byId("user-role"), "viewer");
        say(message, "");
        await loadUsers();
    } catch (error) {
        say(message, error.message);
    }
}

async function addToken(event) {
    event.preventDefault();
    const message = byId("tokens-message");
    const daysText = byId("token-days").value.trim();
    if (daysText !== "" && !/^[0-9]+$/.test(daysText)) {
        say(message, "有效天数须为整数，留空为永不过期");
        return;
    }
    try {
        const answer = await sendJson("POST", "/api/v1/tokens", {
            label: byId("token-label").value, role: byId("token-role").value,
            days: daysText === "" ? null : Number(daysText),
        });
        byId("token-form").reset();
        roleOptions(byId("token-role"), "viewer");
        say(message, "");
        byId("new-token").hidden = false;
        const value = byId("new-token-value");
        value.value = answer.token;
        value.focus();
        value.select();
        await loadTokens();
    } catch (error) {
        say(message, error.message);
    }
}

async function main() {
    const session = await startPage("admin");
    if (!session)
        return;
    roleOptions(byId("user-role"), "viewer");
    roleOptions(byId("token-role"), "viewer");
    byId("user-form").addEventListener("submit", addUser);
    byId("token-form").addEventListener("submit", addToken);
    try {
        await Promise.all([loadUsers(), loadTokens()]);
    } catch (error) {
        say(byId("users-message"), error.message);
    }
}

main();
