// Check runs, whoever started them (this console, the desktop program, korvane-cli from cron):
// the bar "正在检查 n/N：domain" on every page, fed by the server's events; after a lost
// connection the page asks where the run is and lets the page catch up.

import {getJson, sendJson, ApiError} from "./api.js";
import {el, say} from "./dom.js";
import {ask, inform, APP_TITLE, YES, NO} from "./dialog.js";

const listeners = {result: [], progress: [], end: [], caughtUp: [], running: []};
let running = false;
let supported = true;
let bar = null;

// Page code hears: "result" (a site as the list gives it, stored just now), "progress",
// "end" (the run's end), "caughtUp" (after a lost connection: reload what is shown) and
// "running" (true or false, when that changes).
export function onRun(kind, callback) {
    listeners[kind].push(callback);
}

function tell(kind, value) {
    for (const callback of listeners[kind])
        callback(value);
}

export function isRunning() {
    return running;
}

function setRunning(value) {
    if (value === running)
        return;
    running = value;
    bar.section.hidden = !value;
    tell("running", value);
}

function showProgress(progress) {
    const n = Number(progress.n ?? 0);
    const total = Number(progress.total ?? 0);
    bar.progress.max = Math.max(total, 1);
    bar.progress.value = Math.min(n, Math.max(total, 1));
    bar.text.textContent = `正在检查 ${n}/${total}：${progress.domain ?? ""}`;
    setRunning(true);
}

const END_NOTICES = {
    completed: "批量检查网站备案情况完成！",
    stopped: "批量检查已停止。",
    given_up: "注册查询持续失败，批量检查已中止。",
};

function showEnd(end) {
    setRunning(false);
    let notice = END_NOTICES[end?.ending] ?? "";
    const changed = Number(end?.counts?.changed ?? 0);
    if (changed > 0)
        notice += `${notice ? " " : ""}${changed} 个网站的备案情况发生变化`;
    say(bar.notice, notice);
}

async function catchUp() {
    try {
        const current = await getJson("/api/v1/runs/current");
        if (current.running)
            showProgress(current);
        else
            setRunning(false);
    } catch (error) {
        if (error instanceof ApiError && error.status === 404)
            supported = false;
        return;
    }
    tell("caughtUp");
}

function buildBar(session) {
    const progress = el("progress", {id: "run-progress", max: "1", value: "0",
                                     "aria-label": "检查进度"});
    const text = el("span", {id: "run-text", class: "run-text"});
    const stop = el("button", {type: "button", id: "run-stop", hidden: session.role === "viewer"},
        "停止检查");
    stop.addEventListener("click", () => stopRun());
    const section = el("section", {id: "run-bar", class: "run-bar", "aria-label": "批量检查",
                                   hidden: true}, progress, text, stop);
    const notice = el("p", {id: "run-notice", class: "run-notice", role: "status"});
    const header = document.querySelector("header.top");
    header.after(section, notice);
    bar = {section, progress, text, notice, stop};
}

let lost = false; // the events' connection broke: catch up once it is back

function listen() {
    const events = new EventSource("/api/v1/events");
    events.addEventListener("progress", event => {
        const progress = JSON.parse(event.data);
        showProgress(progress);
        tell("progress", progress);
    });
    events.addEventListener("result", event => tell("result", JSON.parse(event.data)));
    events.addEventListener("run_end", event => {
        const end = JSON.parse(event.data);
        showEnd(end);
        tell("end", end);
    });
    events.addEventListener("error", () => {
        lost = true;
        // The browser retries by itself, except after an answer that is no event stream (the
        // session ended, the server restarted without the route): then ask again later; a
        // session that ended leads to the login page through catchUp's request.
        if (events.readyState === EventSource.CLOSED) {
            catchUp();
            setTimeout(listen, 5000);
        }
    });
    events.addEventListener("open", () => {
        if (lost)
            catchUp();
        lost = false;
    });
}

export async function followRuns(session) {
    buildBar(session);
    await catchUp();
    if (supported)
        listen();
}

// 开始检查: asks the desktop program's question when the last run did not complete.
export async function startRun() {
    let resume = false;
    try {
        const current = await getJson("/api/v1/runs/current");
        if (current.running)
            return;
        if (current.resumable) {
            const answer = await ask(APP_TITLE, "上次检查未完成，是否从中断处继续？");
            if (answer !== YES && answer !== NO)
                return;
            resume = answer === YES;
        }
        const started = await sendJson("POST", "/api/v1/runs", {resume});
        if (started && started.running)
            showProgress(started);
        else {
            bar.text.textContent = "正在开始检查…";
            setRunning(true);
        }
    } catch (error) {
        await inform(APP_TITLE, error.message);
    }
}

export async function stopRun() {
    try {
        await sendJson("POST", "/api/v1/runs/current/stop", {});
    } catch (error) {
        await inform(APP_TITLE, error.message);
    }
}
