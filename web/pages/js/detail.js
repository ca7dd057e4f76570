// 网站详情: every field of a site, its query domain, and its history newest first with the
// changes marked as the desktop's history dialog marks them. Editors change and delete it here.

import {getJson, request, ApiError} from "./api.js";
import {byId, el, replaceChildren, say} from "./dom.js";
import {startPage} from "./layout.js";
import {ask, inform, OK, CANCEL, APP_TITLE} from "./dialog.js";
import {oneLine, statusClass} from "./sites.js";
import {onRun} from "./runs.js";
import {openSiteForm} from "./siteform.js";

// The fields in the order the page shows them, with their titles.
const FIELDS = [
    ["id", "序号"],
    ["sitename", "网站名称"],
    ["sitedesc", "网站地址URL"],
    ["domain", "查询域名"],
    ["is_register", "是否备案"],
    ["sponsor", "主办单位"],
    ["licence_no", "备案/许可证号"],
    ["sitename_ba", "备案网站名称"],
    ["siteurl_ba", "网站首页网址"],
    ["siteurl", "网站域名"],
    ["siteIP", "IP地址"],
    ["siteAddr", "IP所在位置"],
    ["state", "检查状态"],
    ["checkdate", "上次检查日期"],
];

// The history dialog's columns.
const HISTORY_COLUMNS = [
    ["checked_at", "检查时间"],
    ["changed", "变化"],
    ["is_register", "是否备案"],
    ["licence_no", "备案/许可证号"],
    ["sponsor", "主办单位"],
    ["sitename_ba", "网站名称"],
    ["siteurl_ba", "网站首页网址"],
    ["siteIP", "IP地址"],
    ["siteAddr", "IP所在位置"],
];

let site = null;

function siteId() {
    const id = new URLSearchParams(location.search).get("id") ?? "";
    return /^[0-9]+$/.test(id) ? id : null;
}

function fieldText(key, value) {
    if (key === "domain")
        return value ? value : "无";
    return value === null || value === undefined ? "" : String(value);
}

function showSite() {
    const name = oneLine(site.sitename) || oneLine(site.sitedesc);
    byId("detail-title").textContent = `网站详情：${name}`;
    document.title = `${name} - 网站详情 - Ardentia`;
    replaceChildren(byId("site-facts"), FIELDS.map(([key, title]) => [
        el("dt", {}, title),
        el("dd", {class: key === "is_register" ? statusClass(site.is_register) : null,
                  "data-field": key},
            fieldText(key, site[key])),
    ]));

    const history = site.history ?? [];
    byId("history-caption").textContent = history.length === 0
        ? "该网站还没有检查记录。"
        : `共 ${history.length} 次检查，最新的在最上面；标有“变化”的一次，备案情况与上一次不同。`;
    replaceChildren(byId("history-head"),
        HISTORY_COLUMNS.map(([, title]) => el("th", {scope: "col"}, title)));
    replaceChildren(byId("history-body"), history.map(entry =>
        el("tr", {class: entry.changed ? "changed" : null},
            HISTORY_COLUMNS.map(([key]) => el("td", {class: key === "checked_at" ? "nowrap" : null},
                key === "changed" ? (entry.changed ? "变化" : "") : oneLine(entry[key]))))));
}

async function load(id) {
    try {
        site = await getJson("/api/v1/sites/" + id);
        showSite();
    } catch (error) {
        if (error instanceof ApiError && error.status === 404) {
            replaceChildren(byId("site-facts"));
            byId("history-caption").textContent = "";
            replaceChildren(byId("history-body"));
        }
        say(byId("detail-message"), error.message);
    }
}

async function deleteSite() {
    const answer = await ask("删除网站", "您真的要删除当前网站记录吗？", [OK, CANCEL]);
    if (answer !== OK)
        return;
    try {
        await request("DELETE", "/api/v1/sites/" + site.id);
        location.assign("/sites.html");
    } catch (error) {
        await inform(APP_TITLE, error.message);
    }
}

async function main() {
    const id = siteId();
    const session = await startPage("viewer");
    if (!session)
        return;
    if (!id) {
        say(byId("detail-message"), "没有这个网站");
        return;
    }
    // Back to the list as it was left (its filter, sort and page), when the user came from there.
    if (document.referrer) {
        const from = new URL(document.referrer);
        if (from.origin === location.origin && from.pathname === "/sites.html")
            byId("back-link").href = from.pathname + from.search;
    }
    byId("edit-button").addEventListener("click", async () => {
        if (site && await openSiteForm(site))
            load(id);
    });
    byId("delete-button").addEventListener("click", () => site && deleteSite());
    onRun("result", result => {
        if (String(result.id) === id)
            load(id);
    });
    onRun("caughtUp", () => load(id));
    await load(id);
}

main();
