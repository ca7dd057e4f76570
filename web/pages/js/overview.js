// 概览: the counts by filing state (each a link to the list filtered so), the last run and the
// next scheduled one, the sites the last run changed, and the counts per day of the last 90 days.

import {getJson, ApiError} from "./api.js";
import {byId, el, number, replaceChildren, say} from "./dom.js";
import {startPage} from "./layout.js";
import {STATES, endingTitle, oneLine, siteAddress, statusClass} from "./sites.js";
import {onRun} from "./runs.js";
import {drawChart} from "./chart.js";

const CHART_DAYS = 90;
// The counts in the grid's status colours.
const STATE_CLASSES = {filed: "status-filed", not_filed: "status-not-filed", under_review: "status-under-review",
                       other: "status-other", unchecked: "status-other"};

function showCounts(counts) {
    const items = STATES.map(state => el("li", {},
        el("a", {href: "/sites.html?state=" + state.value, class: "count-link",
                 "data-state": state.value},
            el("span", {class: "count " + STATE_CLASSES[state.value]}, number(counts[state.value])),
            el("span", {class: "label"}, state.title))));
    items.push(el("li", {}, el("a", {href: "/sites.html", class: "count-link", "data-state": "all"},
        el("span", {class: "count"}, number(counts.total)),
        el("span", {class: "label"}, "全部网站"))));
    replaceChildren(byId("counts"), items);
}

// Seconds since 1970 of "YYYY-MM-DD HH:MM:SS" in the browser's time zone (the server's, as a
// rule); NaN for anything else.
function seconds(text) {
    const match = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(text ?? "");
    if (!match)
        return NaN;
    const [, y, mo, d, h, mi, s] = match.map(Number);
    return new Date(y, mo - 1, d, h, mi, s).getTime() / 1000;
}

function duration(from, to) {
    const total = Math.round(seconds(to) - seconds(from));
    if (!Number.isFinite(total) || total < 0)
        return "";
    const h = Math.floor(total / 3600), m = Math.floor(total % 3600 / 60), s = total % 60;
    return (h ? `${h} 小时 ` : "") + (h || m ? `${m} 分 ` : "") + `${s} 秒`;
}

function figuresLine(counts) {
    return `共检查 ${number(counts.checked)} 个网站：已备案 ${number(counts.filed)} 个，` +
        `未备案 ${number(counts.not_filed)} 个，审核中 ${number(counts.under_review)} 个，` +
        `其他状态 ${number(counts.other)} 个，备案情况变化 ${number(counts.changed)} 个`;
}

function showLastRun(summary) {
    const run = summary.last_run;
    const facts = [];
    const fact = (title, value) => facts.push(el("dt", {}, title), el("dd", {}, value));
    if (!run) {
        fact("上次检查", "还没有检查记录");
    } else {
        fact("开始", run.started_at);
        fact("结束", run.ended_at ?? "尚未结束");
        if (run.ended_at)
            fact("用时", duration(run.started_at, run.ended_at));
        fact("结果", endingTitle(run.ending));
        fact("检查情况", figuresLine(run.counts ?? {}));
    }
    fact("下次定时检查", summary.next_run ?? "未设置定时检查");
    replaceChildren(byId("last-run"), facts);
}

function filingText(filing) {
    if (!filing)
        return "尚未检测";
    return [filing.is_register || "无结果", filing.licence_no].filter(Boolean).map(oneLine).join(" ");
}

function showChanges(summary) {
    const changes = summary.changes ?? [];
    const container = byId("changes");
    if (changes.length === 0) {
        replaceChildren(container, el("p", {}, summary.last_run
            ? "上次检查中没有备案情况发生变化的网站。" : "还没有检查记录。"));
        return;
    }
    const table = el("table", {class: "grid"},
        el("caption", {class: "visually-hidden"}, "备案情况发生变化的网站"),
        el("thead", {}, el("tr", {},
            ["网站名称", "查询域名", "备案情况变化", "主办单位", "检查时间"].map(title =>
                el("th", {scope: "col"}, title)))),
        el("tbody", {}, changes.map(change => el("tr", {class: statusClass(change.after?.is_register)},
            el("td", {}, el("a", {href: siteAddress(change.id)},
                oneLine(change.sitename) || oneLine(change.sitedesc) || `网站 ${change.id}`)),
            el("td", {}, oneLine(change.domain)),
            el("td", {}, filingText(change.before), el("span", {class: "change-arrow", "aria-hidden": "true"}, "→"),
                el("span", {class: "visually-hidden"}, "变为"),
                filingText(change.after)),
            el("td", {}, oneLine(change.after?.sponsor)),
            el("td", {class: "nowrap"}, change.checked_at)))));
    const parts = [el("div", {class: "grid-scroll", tabindex: "0", role: "region",
                              "aria-label": "备案情况发生变化的网站"}, table)];
    const total = Number(summary.changes_total ?? changes.length);
    if (total > changes.length)
        parts.push(el("p", {}, `……另有 ${number(total - changes.length)} 个网站，`,
            el("a", {href: "/sites.html?changed=1"}, "在网站列表中查看全部")));
    else
        parts.push(el("p", {}, el("a", {href: "/sites.html?changed=1"}, "在网站列表中只看变化")));
    replaceChildren(container, parts);
}

async function loadSummary() {
    try {
        const summary = await getJson("/api/v1/summary");
        showCounts(summary.counts ?? {});
        showLastRun(summary);
        showChanges(summary);
        performance.mark("overview-rendered");
        say(byId("overview-message"), "");
    } catch (error) {
        say(byId("overview-message"), error.message);
    }
}

async function loadChart() {
    const container = byId("chart");
    try {
        const answer = await getJson(`/api/v1/summary/daily?days=${CHART_DAYS}`);
        drawChart(container, answer.days ?? []);
    } catch (error) {
        const text = error instanceof ApiError && error.status === 404
            ? "此版本的控制台不提供每日统计。" : error.message;
        replaceChildren(container, el("p", {}, text));
    }
}

async function main() {
    // The figures are asked at once, beside the session.
    const summary = loadSummary();
    const session = await startPage("viewer");
    if (!session)
        return;
    await summary;
    loadChart();
    onRun("end", () => { loadSummary(); loadChart(); });
    onRun("caughtUp", () => loadSummary());
}

main();
