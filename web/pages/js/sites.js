// What every page knows about a site: the grid's columns with the desktop program's titles, the
// filing states and their colours, and the texts of a site's fields.

// The grid's columns, in the desktop program's order and with its titles; width: the share of
// the grid's width (%), after the desktop grid's widths. The widths stay as pages change.
export const GRID_COLUMNS = [
    {key: "id", title: "序号", centred: true, width: 4.5},
    {key: "sitename", title: "网站名称", width: 12.5},
    {key: "sitedesc", title: "网站地址URL", width: 16.5},
    {key: "sponsor", title: "主办单位", width: 13.5},
    {key: "licence_no", title: "备案/许可证号", width: 13},
    {key: "is_register", title: "是否备案", centred: true, width: 6.5},
    {key: "siteIP", title: "IP地址", centred: true, width: 10.5},
    {key: "siteAddr", title: "IP所在位置", width: 9.5},
    {key: "checkdate", title: "上次检查日期", width: 13.5},
];

// The API's filter values with the texts the page shows for them.
export const STATES = [
    {value: "filed", title: "已备案"},
    {value: "not_filed", title: "未备案"},
    {value: "under_review", title: "审核中"},
    {value: "other", title: "其他状态"},
    {value: "unchecked", title: "尚未检测"},
];

export function stateTitle(value) {
    return STATES.find(state => state.value === value)?.title ?? "";
}

// The class that gives a row the desktop grid's colour for its status: unfiled red, filed
// green, under review blue, anything else black.
export function statusClass(isRegister) {
    switch (isRegister) {
    case "未备案":
        return "status-not-filed";
    case "已备案":
        return "status-filed";
    case "审核中":
        return "status-under-review";
    default:
        return "status-other";
    }
}

// One line: line breaks and tabs inside a value are shown as blanks, as the grid draws them.
export function oneLine(value) {
    if (value === null || value === undefined)
        return "";
    return String(value).replace(/[\u0000-\u001f]/g, " ");
}

export function siteAddress(id) {
    return "/site.html?id=" + encodeURIComponent(id);
}

// How a run ended, as the alerts name it.
export function endingTitle(ending) {
    switch (ending) {
    case "running":
        return "正在检查";
    case "completed":
        return "已完成";
    case "stopped":
        return "已停止";
    case "cut_off":
        return "未检查完";
    case "given_up":
        return "已放弃";
    case "failed":
        return "未能完成";
    default:
        return ending ?? "";
    }
}
