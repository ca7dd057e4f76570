// Building the page from data. Every text from the list, the API or the user goes in as a text
// node or an attribute value, never as markup: nothing here parses HTML.

// An element: el("td", {class: "x", title: "..."}, "text", otherNode, ...).
// Attribute values null, undefined or false are left out; true sets an empty attribute.
// Children may be nodes, texts, numbers, null (skipped) or arrays of those.
export function el(tag, attributes = {}, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
        if (value === null || value === undefined || value === false)
            continue;
        if (name.startsWith("on") && typeof value === "function")
            element.addEventListener(name.slice(2), value);
        else
            element.setAttribute(name, value === true ? "" : String(value));
    }
    append(element, children);
    return element;
}

export function append(parent, children) {
    for (const child of children.flat(Infinity)) {
        if (child === null || child === undefined || child === false)
            continue;
        parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return parent;
}

// Replaces every child of parent.
export function replaceChildren(parent, ...children) {
    parent.replaceChildren();
    return append(parent, children);
}

export function byId(id) {
    const element = document.getElementById(id);
    if (!element)
        throw new Error(`missing element #${id}`);
    return element;
}

// Shows a text in a live region: cleared first, so that the same message is read again.
export function say(region, text) {
    region.textContent = "";
    region.textContent = text ?? "";
}

// A count with thousands separators, as the list's figures are read.
export function number(value) {
    return Number(value ?? 0).toLocaleString("zh-CN");
}
