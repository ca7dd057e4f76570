// 设置 (admin): the settings of the desktop's 设置 dialog (常规, 通知 with 发送测试通知) and the
// console's own. Only what was changed is sent; the server checks each value as the dialog does
// and answers its message. Secrets are never sent to the page: a set one shows as "已设置", and an
// empty box leaves it as it is.

import {getJson, sendJson} from "./api.js";
import {byId, say} from "./dom.js";
import {startPage} from "./layout.js";

const CHANNEL_TITLES = {webhook: "Webhook", dingtalk: "钉钉", wecom: "企业微信", feishu: "飞书", email: "邮件"};
const MASK = "***";

let loaded = {};

function fields() {
    return [...document.querySelectorAll("#settings-form [data-key]")];
}

function fill(settings) {
    loaded = settings;
    for (const input of fields()) {
        const value = settings[input.dataset.key] ?? "";
        if ("secret" in input.dataset) {
            input.value = "";
            input.placeholder = value === "(set)" ? "已设置（留空则不变）" : input.dataset.placeholder ?? input.placeholder;
        } else {
            input.value = value;
        }
    }
    const hours = settings.schedule_hours ?? "0";
    const on = hours !== "0" && hours !== "";
    byId("schedule-on").checked = on;
    byId("schedule_hours").value = on ? hours : "";
    byId("schedule_hours").disabled = !on;
    byId("smtp_plain").checked = settings.smtp_tls === "none";
    byId("proxy-password").value = "";
}

function showProblems(problems) {
    say(byId("settings-problems"), problems?.length ? "设置文件中有无效的值（已按默认值使用）：\n" + problems.join("\n") : "");
}

async function load() {
    const answer = await getJson("/api/v1/settings");
    for (const input of fields())
        if ("secret" in input.dataset && input.dataset.placeholder === undefined)
            input.dataset.placeholder = input.placeholder;
    fill(answer.settings ?? {});
    showProblems(answer.problems);
}

// The proxy's address with the password put in, percent-encoded, after the user name.
function proxyWithPassword(address, password) {
    const match = /^([A-Za-z][A-Za-z0-9+.-]*:\/\/)([^@/:]+)(?::[^@/]*)?@(.*)$/.exec(address);
    if (!match)
        return null;
    return `${match[1]}${match[2]}:${encodeURIComponent(password)}@${match[3]}`;
}

// What the form changed, as the API takes it; throws an Error with the message otherwise.
function changes() {
    const changed = {};
    for (const input of fields()) {
        const key = input.dataset.key;
        if ("secret" in input.dataset) {
            if (input.value !== "")
                changed[key] = input.value;
        } else if (input.value !== (loaded[key] ?? "")) {
            changed[key] = input.value;
        }
    }
    const on = byId("schedule-on").checked;
    const hoursText = byId("schedule_hours").value.trim();
    if (on) {
        const hours = Number(hoursText);
        if (!/^[0-9]+$/.test(hoursText) || hours < 1 || hours > 168)
            throw new Error(hoursText === "" ? "请填写定时检查间隔：1 到 168 之间的整数（小时）。"
                : `定时检查间隔“${hoursText}”无效：请填写 1 到 168 之间的整数（小时）。`);
    }
    const hours = on ? hoursText : "0";
    if (hours !== (loaded.schedule_hours ?? "0"))
        changed.schedule_hours = hours;
    const tls = byId("smtp_plain").checked ? "none" : "required";
    if (tls !== (loaded.smtp_tls || "required"))
        changed.smtp_tls = tls;

    const password = byId("proxy-password").value;
    const proxy = byId("proxy").value;
    if (password !== "") {
        const address = proxyWithPassword(proxy.trim(), password);
        if (!address)
            throw new Error("请在代理服务器地址中写出用户名（用户名@主机:端口），再填写代理密码。");
        changed.proxy = address;
    } else if ("proxy" in changed && proxy.includes(":" + MASK + "@")) {
        // The address came with its password masked and was changed: the mask is no password.
        throw new Error("代理服务器地址已修改，请重新填写代理密码。");
    }
    return changed;
}

async function save(event) {
    event.preventDefault();
    const message = byId("settings-message");
    message.classList.remove("ok");
    let changed;
    try {
        changed = changes();
    } catch (error) {
        say(message, error.message);
        return;
    }
    if (Object.keys(changed).length === 0) {
        message.classList.add("ok");
        say(message, "设置没有改动。");
        return;
    }
    const button = byId("settings-save");
    button.disabled = true;
    try {
        const answer = await sendJson("PUT", "/api/v1/settings", changed);
        fill(answer.settings ?? {});
        showProblems(answer.problems);
        message.classList.add("ok");
        say(message, "设置已保存。");
    } catch (error) {
        say(message, error.message);
    } finally {
        button.disabled = false;
    }
}

async function sendTest() {
    const results = byId("test-results");
    const button = byId("notify-test");
    button.disabled = true;
    say(results, "正在发送测试通知……");
    try {
        const answer = await sendJson("POST", "/api/v1/notify/test", {});
        say(results, (answer.results ?? []).map(result =>
            `${CHANNEL_TITLES[result.channel] ?? result.channel}：` +
            (result.ok ? "发送成功" : "发送失败：" + (result.reason ?? ""))).join("\n"));
    } catch (error) {
        say(results, error.message);
    } finally {
        button.disabled = false;
    }
}

async function main() {
    const session = await startPage("admin");
    if (!session)
        return;
    try {
        await load();
    } catch (error) {
        say(byId("settings-problems"), error.message);
        return;
    }
    const form = byId("settings-form");
    form.hidden = false;
    form.addEventListener("submit", save);
    byId("settings-reset").addEventListener("click", () => {
        say(byId("settings-message"), "");
        load();
    });
    byId("schedule-on").addEventListener("change", () => {
        const hours = byId("schedule_hours");
        hours.disabled = !byId("schedule-on").checked;
        if (!hours.disabled && hours.value === "")
            hours.value = "24";
    });
    byId("notify-test").addEventListener("click", sendTest);
}

main();
