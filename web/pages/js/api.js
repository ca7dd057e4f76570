// The console's JSON API as the pages call it: the session's CSRF token on every request that
// changes something, errors as ApiError with the server's own message.

let csrfToken = "";

export function setCsrfToken(token) {
    csrfToken = token || "";
}

export class ApiError extends Error {
    constructor(status, message, response) {
        super(message);
        this.status = status;
        this.response = response;
    }
}

// Where the browser goes when the session has ended: the login page, which comes back here.
export function loginAddress() {
    const here = location.pathname + location.search;
    return "/login.html?next=" + encodeURIComponent(here);
}

async function errorOf(response) {
    let message = "";
    try {
        const body = await response.json();
        if (body && typeof body.error === "string")
            message = body.error;
    } catch {
        // Not JSON: a proxy's page, say; the status speaks.
    }
    if (!message)
        message = `服务器返回错误（HTTP ${response.status}）`;
    return new ApiError(response.status, message, response);
}

// Sends a request; answers the response when it is a success, else throws ApiError. A 401 on any
// request but the login itself sends the browser to the login page.
export async function request(method, path, {json, body, headers = {}, signal, noLoginRedirect} = {}) {
    const init = {method, headers: {...headers}, credentials: "same-origin", signal, cache: "no-store"};
    if (json !== undefined) {
        init.headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(json);
    } else if (body !== undefined) {
        init.body = body;
    }
    if (method !== "GET" && method !== "HEAD" && csrfToken)
        init.headers["X-CSRF-Token"] = csrfToken;
    let response;
    try {
        response = await fetch(path, init);
    } catch (error) {
        if (error.name === "AbortError")
            throw error;
        throw new ApiError(0, "无法连接控制台，请检查网络后重试");
    }
    if (response.ok)
        return response;
    const error = await errorOf(response);
    if (response.status === 401 && !noLoginRedirect) {
        location.assign(loginAddress());
    }
    throw error;
}

export async function getJson(path, options = {}) {
    const response = await request("GET", path, options);
    return response.json();
}

export async function sendJson(method, path, json, options = {}) {
    const response = await request(method, path, {...options, json});
    if (response.status === 204)
        return null;
    const text = await response.text();
    return text ? JSON.parse(text) : null;
}

// A query string of the values that are set (empty texts and false are left out).
export function query(values) {
    const parameters = new URLSearchParams();
    for (const [name, value] of Object.entries(values)) {
        if (value === undefined || value === null || value === "" || value === false)
            continue;
        parameters.set(name, value === true ? "1" : String(value));
    }
    const text = parameters.toString();
    return text ? "?" + text : "";
}
