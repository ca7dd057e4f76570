// Message boxes and questions as modal <dialog>s: focus goes into the box and stays there, Esc
// answers as "取消" (or closes a box that has one button), focus returns where it was.

import {el} from "./dom.js";

export const YES = "yes";
export const NO = "no";
export const OK = "ok";
export const CANCEL = "cancel";

const BUTTON_TEXTS = {[YES]: "是", [NO]: "否", [OK]: "确定", [CANCEL]: "取消"};

// Shows text under caption with the buttons named (keys of BUTTON_TEXTS); resolves to the key of
// the button pressed, or CANCEL (or the only button) for Esc.
export function ask(caption, text, buttons = [YES, NO, CANCEL]) {
    return new Promise(resolve => {
        const before = document.activeElement;
        const titleId = "dialog-title-" + Math.random().toString(36).slice(2);
        const textId = titleId + "-text";
        const row = el("div", {class: "dialog-buttons"});
        const dialog = el("dialog", {class: "message-box", "aria-labelledby": titleId,
                                     "aria-describedby": textId},
            el("h2", {id: titleId}, caption),
            el("p", {id: textId, class: "message-text"}, text),
            row);
        let answer = buttons.includes(CANCEL) ? CANCEL : buttons[buttons.length - 1];
        for (const key of buttons) {
            row.append(el("button", {type: "button", "data-answer": key,
                                     onclick: () => { answer = key; dialog.close(); }},
                BUTTON_TEXTS[key]));
        }
        dialog.addEventListener("close", () => {
            dialog.remove();
            if (before && typeof before.focus === "function" && document.contains(before))
                before.focus();
            resolve(answer);
        });
        document.body.append(dialog);
        dialog.showModal();
        row.querySelector("button").focus();
    });
}

// A message with "确定".
export function inform(caption, text) {
    return ask(caption, text, [OK]);
}

// The caption of the program's own questions and errors.
export const APP_TITLE = "Ardentia";
