// 导入网站列表 and 导出列表. An import is read by the server first without storing anything, so
// that the desktop's question about duplicates comes before any site is added.

import {request, ApiError} from "./api.js";
import {el} from "./dom.js";
import {ask, inform, APP_TITLE, YES, NO} from "./dialog.js";

async function upload(file, options) {
    const parameters = new URLSearchParams(options);
    const response = await request("POST", "/api/v1/import?" + parameters.toString(), {
        body: file,
        headers: {"Content-Type": "application/octet-stream",
                  "X-File-Name": encodeURIComponent(file.name)},
    });
    return response.json();
}

// Imports the file chosen (a File); resolves to true when sites were added.
export async function importList(file) {
    if (!file)
        return false;
    try {
        const read = await upload(file, {dry_run: "1"});
        let skip = false;
        if (Number(read.duplicates) > 0) {
            const answer = await ask(APP_TITLE, `文件中有 ${read.duplicates} 个网站已在列表中，是否跳过？`);
            if (answer !== YES && answer !== NO)
                return false;
            skip = answer === YES;
        }
        const done = await upload(file, skip ? {skip_existing: "1"} : {});
        let text = `已导入 ${done.added} 个网站`;
        if (Number(done.skipped) > 0)
            text += `，跳过 ${done.skipped} 个已在列表中的网站`;
        if (Number(done.no_address) > 0)
            text += `；${done.no_address} 行没有网站地址，未导入`;
        await inform("导入网站列表", text + "。");
        return Number(done.added) > 0;
    } catch (error) {
        await inform(APP_TITLE, error.message);
        return false;
    }
}

// Saves the list as the server exports it, under the name it gives.
export async function exportList(format) {
    try {
        const response = await request("GET", `/api/v1/export.${format}`);
        const blob = await response.blob();
        const disposition = response.headers.get("Content-Disposition") ?? "";
        const name = /filename="([^"]+)"/.exec(disposition)?.[1] ?? `sites.${format}`;
        const address = URL.createObjectURL(blob);
        const link = el("a", {href: address, download: name, hidden: true});
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(address), 10000);
    } catch (error) {
        await inform(APP_TITLE, error instanceof ApiError ? error.message : "导出失败：" + error.message);
    }
}
