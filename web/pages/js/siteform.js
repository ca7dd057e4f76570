// 新增网站 and 修改网站: the desktop's site dialog ("网站信息编辑") as a modal dialog. The server
// applies the list's rules and answers their messages, which are shown as the desktop shows
// them ("提示信息").

import {getJson, sendJson, query, ApiError} from "./api.js";
import {el} from "./dom.js";
import {inform, APP_TITLE} from "./dialog.js";

const INFO_CAPTION = "提示信息";

// The query domain the server derives from an address, as the dialog shows it under the box.
async function queryDomainText(address) {
    try {
        const answer = await getJson("/api/v1/domain" + query({address}));
        if (answer.domain)
            return "查询域名：" + answer.domain;
        return answer.ip_literal ? "查询域名：无（IP 地址）" : "查询域名：无";
    } catch (error) {
        if (error instanceof ApiError && error.status === 404)
            return null; // a server without the route: the detail page shows it after saving
        return null;
    }
}

// Opens the dialog for site (an object with id, sitename, sitedesc) or, with null, for a new
// site. Resolves to true when something was saved.
export function openSiteForm(site) {
    return new Promise(resolve => {
        const adding = !site;
        const before = document.activeElement;
        let saved = false;
        const name = el("input", {id: "site-name", name: "sitename", autocomplete: "off",
                                  maxlength: "255"});
        const address = el("textarea", {id: "site-address", name: "sitedesc", rows: "3"});
        const domain = el("p", {id: "site-query-domain", class: "query-domain", "aria-live": "polite"});
        const again = el("input", {type: "checkbox", id: "site-again"});
        const save = el("button", {type: "submit", class: "primary", id: "site-save", accesskey: "s"},
            "保存(S)");
        const cancel = el("button", {type: "button", id: "site-cancel", accesskey: "c"}, "取消(C)");
        const form = el("form", {method: "dialog", id: "site-form"},
            el("p", {}, "设置网站信息，网站名称、地址等信息（支持对网页）"),
            el("p", {class: "field"}, el("label", {for: "site-name"}, "网站名称："), name),
            el("p", {class: "field"}, el("label", {for: "site-address"}, "网站地址："), address),
            domain,
            adding ? el("p", {class: "check-field"}, el("label", {}, again, " 连续新增网站")) : null,
            el("div", {class: "dialog-buttons"}, save, cancel));
        const dialog = el("dialog", {class: "site-dialog", "aria-labelledby": "site-dialog-title"},
            el("h2", {id: "site-dialog-title"}, adding ? "新增网站" : "修改网站"),
            form);
        if (site) {
            name.value = site.sitename ?? "";
            address.value = site.sitedesc ?? "";
        }

        let domainTimer = 0;
        let domainAsked = 0;
        const showDomain = () => {
            clearTimeout(domainTimer);
            domainTimer = setTimeout(async () => {
                const asked = ++domainAsked;
                const text = await queryDomainText(address.value);
                if (asked === domainAsked)
                    domain.textContent = text ?? "";
            }, 200);
        };
        address.addEventListener("input", showDomain);
        showDomain();

        // Esc does not close the dialog, as in the desktop program: only 取消 does.
        dialog.addEventListener("cancel", event => event.preventDefault());
        cancel.addEventListener("click", () => dialog.close());
        form.addEventListener("submit", async event => {
            event.preventDefault();
            save.disabled = true;
            try {
                const values = {sitename: name.value, sitedesc: address.value};
                if (adding)
                    await sendJson("POST", "/api/v1/sites", values);
                else
                    await sendJson("PATCH", "/api/v1/sites/" + encodeURIComponent(site.id), values);
                saved = true;
                if (adding && again.checked) {
                    name.value = "";
                    address.value = "";
                    showDomain();
                    name.focus();
                } else {
                    dialog.close();
                }
            } catch (error) {
                const caption = error instanceof ApiError && error.status === 400 ? INFO_CAPTION : APP_TITLE;
                await inform(caption, error.message);
                (error.message.includes("网站地址") ? address : name).focus();
            } finally {
                save.disabled = false;
            }
        });
        dialog.addEventListener("close", () => {
            dialog.remove();
            if (before && typeof before.focus === "function" && document.contains(before))
                before.focus();
            resolve(saved);
        });
        document.body.append(dialog);
        dialog.showModal();
        name.focus();
    });
}
