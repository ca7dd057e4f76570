// 网站列表: the grid with the desktop's columns and colours, sorted by any column, filtered by
// state, by 只看变化 and by a search, in pages of 100 over the API's paging. Rows follow a run
// as its results are stored.

import {getJson, query} from "./api.js";
import {byId, el, number, replaceChildren, say} from "./dom.js";
import {startPage} from "./layout.js";
import {GRID_COLUMNS, STATES, oneLine, siteAddress, statusClass} from "./sites.js";
import {onRun, isRunning, startRun, stopRun} from "./runs.js";
import {openSiteForm} from "./siteform.js";
import {importList, exportList} from "./transfer.js";

const PAGE_SIZE = 100;
const SORT_KEYS = new Set(GRID_COLUMNS.map(column => column.key));

// What the list shows, as the address keeps it (so that a link, a reload or "back" shows the same).
const view = {q: "", state: "", changed: false, sort: "id", order: "asc", page: 1};
let total = 0;
let loading = null; // the AbortController of the request in flight
let searchTimer = 0;

function readAddress() {
    const parameters = new URLSearchParams(location.search);
    view.q = parameters.get("q") ?? "";
    const state = parameters.get("state") ?? "";
    view.state = STATES.some(s => s.value === state) ? state : "";
    view.changed = parameters.get("changed") === "1";
    const sort = parameters.get("sort") ?? "id";
    view.sort = SORT_KEYS.has(sort) ? sort : "id";
    view.order = parameters.get("order") === "desc" ? "desc" : "asc";
    const page = Number.parseInt(parameters.get("page") ?? "1", 10);
    view.page = Number.isFinite(page) && page >= 1 ? page : 1;
}

function writeAddress() {
    const text = query({
        q: view.q, state: view.state, changed: view.changed,
        sort: view.sort === "id" ? "" : view.sort, order: view.order === "asc" ? "" : view.order,
        page: view.page > 1 ? view.page : "",
    });
    history.replaceState(null, "", location.pathname + text);
}

function pageCount() {
    return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

function cellText(site, key) {
    return oneLine(site[key]);
}

function siteRow(site) {
    const row = el("tr", {class: statusClass(site.is_register), "data-id": site.id});
    fillRow(row, site);
    return row;
}

function fillRow(row, site) {
    row.className = statusClass(site.is_register);
    row.dataset.id = site.id;
    const cells = GRID_COLUMNS.map(column => {
        const text = cellText(site, column.key);
        const classes = column.centred ? "centred" : "";
        if (column.key === "sitename") {
            // The row's link: its text is the name, or the address when the name is empty.
            const shown = text.trim() ? text : (cellText(site, "sitedesc").trim() || `网站 ${site.id}`);
            return el("td", {class: classes || null}, el("a", {href: siteAddress(site.id)}, shown));
        }
        return el("td", {class: classes || null}, text);
    });
    row.replaceChildren(...cells);
}

function buildColumns() {
    replaceChildren(byId("grid-columns"), GRID_COLUMNS.map(column => {
        const col = el("col");
        col.style.width = column.width + "%";
        return col;
    }));
}

function buildHead() {
    const head = byId("grid-head");
    replaceChildren(head, GRID_COLUMNS.map(column => {
        const sorted = view.sort === column.key;
        const arrow = sorted ? (view.order === "asc" ? "▲" : "▼") : "";
        const button = el("button", {type: "button", class: "sort", "data-sort": column.key},
            column.title, el("span", {class: "arrow", "aria-hidden": "true"}, arrow));
        button.addEventListener("click", () => {
            if (view.sort === column.key)
                view.order = view.order === "asc" ? "desc" : "asc";
            else {
                view.sort = column.key;
                view.order = "asc";
            }
            view.page = 1;
            load();
        });
        return el("th", {scope: "col",
                         "aria-sort": sorted ? (view.order === "asc" ? "ascending" : "descending") : null},
            button);
    }));
}

function showSummary() {
    const filtered = view.q || view.state || view.changed;
    let text;
    if (total === 0)
        text = view.changed && !view.q && !view.state ? "没有备案情况发生变化的网站"
             : filtered ? "没有符合条件的网站" : "列表中还没有网站";
    else
        text = `${filtered ? "符合条件的网站" : "共"} ${number(total)} 个${filtered ? "" : "网站"}，第 ${number(view.page)}/${number(pageCount())} 页`;
    byId("list-summary").textContent = text;
    byId("page-text").textContent = `第 ${number(view.page)}/${number(pageCount())} 页`;
    byId("page-first").disabled = view.page <= 1;
    byId("page-prev").disabled = view.page <= 1;
    byId("page-next").disabled = view.page >= pageCount();
    byId("page-last").disabled = view.page >= pageCount();
    const input = byId("page-input");
    input.max = String(pageCount());
    input.value = String(view.page);
}

// Loads the page the view names and shows it; a newer load cancels an older one.
async function load() {
    loading?.abort();
    const controller = new AbortController();
    loading = controller;
    const asked = getJson("/api/v1/sites" + query({
        q: view.q, state: view.state, changed: view.changed, sort: view.sort,
        order: view.order, offset: (view.page - 1) * PAGE_SIZE, limit: PAGE_SIZE,
    }), {signal: controller.signal});
    writeAddress();
    buildHead();
    const message = byId("list-message");
    try {
        const answer = await asked;
        total = Number(answer.total ?? 0);
        if (view.page > pageCount() && total > 0) {
            // The list became shorter (a filter, a delete elsewhere): its last page instead.
            view.page = pageCount();
            return load();
        }
        const body = byId("grid-body");
        body.replaceChildren(...answer.sites.map(siteRow));
        showSummary();
        say(message, "");
        performance.mark("list-rendered");
    } catch (error) {
        if (error.name === "AbortError")
            return;
        say(message, error.message);
    } finally {
        if (loading === controller)
            loading = null;
    }
}

function goToPage(page) {
    const wanted = Math.min(Math.max(1, page), pageCount());
    if (!Number.isFinite(wanted))
        return;
    view.page = wanted;
    load();
}

function wireFilters() {
    const state = byId("filter-state");
    for (const option of STATES)
        state.append(el("option", {value: option.value}, option.title));
    state.value = view.state;
    state.addEventListener("change", () => {
        view.state = state.value;
        view.page = 1;
        load();
    });
    const changed = byId("filter-changed");
    changed.checked = view.changed;
    changed.addEventListener("change", () => {
        view.changed = changed.checked;
        view.page = 1;
        load();
    });
    const search = byId("filter-search");
    search.value = view.q;
    const apply = () => {
        clearTimeout(searchTimer);
        if (search.value === view.q)
            return;
        view.q = search.value;
        view.page = 1;
        load();
    };
    search.addEventListener("input", () => {
        clearTimeout(searchTimer);
        searchTimer = setTimeout(apply, 250);
    });
    byId("filters").addEventListener("submit", event => {
        event.preventDefault();
        apply();
    });
}

function wirePager() {
    byId("page-first").addEventListener("click", () => goToPage(1));
    byId("page-prev").addEventListener("click", () => goToPage(view.page - 1));
    byId("page-next").addEventListener("click", () => goToPage(view.page + 1));
    byId("page-last").addEventListener("click", () => goToPage(pageCount()));
    const input = byId("page-input");
    const go = () => goToPage(Number.parseInt(input.value, 10));
    byId("page-go").addEventListener("click", go);
    input.addEventListener("keydown", event => {
        if (event.key === "Enter") {
            event.preventDefault();
            go();
        }
    });
}

function wireRows() {
    // A click anywhere on a row opens 网站详情, as the link in its name cell does from the keyboard.
    byId("grid-body").addEventListener("click", event => {
        if (event.target.closest("a"))
            return;
        const row = event.target.closest("tr[data-id]");
        if (row && !window.getSelection()?.toString())
            location.assign(siteAddress(row.dataset.id));
    });
}

function wireCommands() {
    byId("add-button").addEventListener("click", async () => {
        if (await openSiteForm(null))
            load();
    });
    // The button opens the browser's file chooser of a file box that is not shown.
    const file = byId("import-file");
    byId("import-button").addEventListener("click", () => file.click());
    file.addEventListener("change", async () => {
        const chosen = file.files[0];
        file.value = "";
        if (await importList(chosen))
            load();
    });
    byId("export-xlsx").addEventListener("click", () => exportList("xlsx"));
    byId("export-xls").addEventListener("click", () => exportList("xls"));
    const start = byId("start-button");
    const stop = byId("stop-button");
    start.addEventListener("click", () => startRun());
    stop.addEventListener("click", () => stopRun());
    const running = value => {
        start.disabled = value;
        stop.disabled = !value;
        for (const id of ["import-button", "add-button"])
            byId(id).disabled = value;
    };
    running(isRunning());
    onRun("running", running);
    // The toolbar has its own 停止检查 here: the run bar's would be a second one.
    document.getElementById("run-stop")?.remove();
    onRun("result", async result => {
        const row = byId("grid-body").querySelector(`tr[data-id="${CSS.escape(String(result.id))}"]`);
        if (!row)
            return;
        // An event that tells less than the whole site: the site as stored now.
        let site = result;
        if (!("sitename" in result && "sitedesc" in result)) {
            try {
                site = await getJson("/api/v1/sites/" + encodeURIComponent(result.id));
            } catch {
                return;
            }
        }
        fillRow(row, site);
        row.classList.remove("updated");
        void row.offsetWidth; // restarts the highlight
        row.classList.add("updated");
    });
    onRun("end", () => load());
    onRun("caughtUp", () => load());
}

async function main() {
    readAddress();
    buildColumns();
    wireFilters();
    wirePager();
    wireRows();
    // The first page is asked at once, beside the session: the list is what this page is for.
    const first = load();
    const session = await startPage("viewer");
    if (!session)
        return;
    wireCommands();
    await first;
}

main();
