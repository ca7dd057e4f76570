"""Helpers the browser tests share: logging in, waiting, reading the grid, axe-core, screenshots."""

import json
import os

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

AXE = os.environ.get("ARDENTIA_AXE", "")
SCREENSHOTS = os.environ.get("ARDENTIA_SCREENSHOTS", "")


def wait(driver, condition, timeout=15, message=""):
    """Waits until condition(driver) is truthy; its value."""
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.05).until(condition)
    except TimeoutException:
        raise AssertionError(message or "timed out waiting") from None


def by_id(driver, element_id):
    return driver.find_element(By.ID, element_id)


def text_of(driver, element_id):
    return by_id(driver, element_id).text


def wait_text(driver, element_id, expected, timeout=15):
    """Waits until the element's text contains expected."""
    return wait(driver, lambda d: expected in (d.find_element(By.ID, element_id).text or ""), timeout,
                f"#{element_id} never said {expected!r}; it says {text_of(driver, element_id)!r}")


def log_in(driver, base, name, password, goto="/"):
    driver.delete_all_cookies()
    driver.get(base + "/login.html?next=" + goto)
    by_id(driver, "login-name").send_keys(name)
    by_id(driver, "login-password").send_keys(password)
    by_id(driver, "login-button").click()
    wait(driver, lambda d: "/login.html" not in d.current_url, message=f"login of {name} did not go through")
    wait_loaded(driver)


def wait_loaded(driver):
    """Waits until the page has asked who is logged in (data-role set on the body)."""
    wait(driver, lambda d: d.execute_script("return document.body.dataset.role || document.querySelector('.page-error') ? true : false"),
         message="the page never started")


def open_page(driver, base, path):
    driver.get(base + path)
    wait_loaded(driver)


def wait_list(driver):
    """Waits until the list shows the answer to its last request."""
    wait(driver, lambda d: d.execute_script(
        "return performance.getEntriesByName('list-rendered').length > 0 && !document.querySelector('#list-summary:empty')"),
        message="the list was never shown")


def grid_rows(driver):
    """The grid's rows as lists of cell texts."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#grid-body tr')].map(r => [...r.cells].map(c => c.textContent))")


def grid_ids(driver):
    return [int(row[0]) for row in grid_rows(driver)]


def reload_list_and_wait(driver, action):
    """Runs action (which changes the list) and waits for the next rendering of the list."""
    before = driver.execute_script("return performance.getEntriesByName('list-rendered').length")
    action()
    wait(driver, lambda d: d.execute_script(
        "return performance.getEntriesByName('list-rendered').length") > before,
        message="the list was not shown again")


def dialog_text(driver):
    """The text of the open message box, once there is one."""
    return wait(driver, lambda d: d.execute_script(
        "const b = document.querySelector('dialog.message-box[open] .message-text'); return b && b.textContent"),
        message="no message box came up")


def answer_dialog(driver, key):
    """Presses the button of the open message box (yes, no, ok, cancel)."""
    button = wait(driver, lambda d: d.find_element(By.CSS_SELECTOR, f"dialog.message-box[open] button[data-answer={key}]"))
    box = button.find_element(By.XPATH, "ancestor::dialog")
    button.click()
    # This box goes away (another may come up at once: the next question or message).
    wait(driver, expected_conditions.staleness_of(box), message="the message box stayed open")


def api(driver, method, path, body=None):
    """A request from inside the page, as the page's own code sends it (session cookie and
    CSRF token); {status, body}."""
    return driver.execute_async_script("""
        const [method, path, body, done] = arguments;
        (async () => {
            const session = await fetch('/api/v1/session').then(r => r.json());
            const init = {method, headers: {'X-CSRF-Token': session.csrf_token || ''}};
            if (body !== null) {
                init.headers['Content-Type'] = 'application/json';
                init.body = JSON.stringify(body);
            }
            const response = await fetch(path, init);
            const text = await response.text();
            done({status: response.status, body: text});
        })().catch(error => done({status: -1, body: String(error)}));
    """, method, path, body)


_axe_source = None


def serious_violations(driver):
    """What axe-core finds of impact serious or critical on the page as it stands."""
    global _axe_source
    if _axe_source is None:
        if not AXE or not os.path.exists(AXE):
            raise AssertionError(f"axe-core is missing at {AXE!r} (tests/browser/fetch-axe-core.sh)")
        with open(AXE, encoding="utf-8") as file:
            _axe_source = file.read()
    # Run through the driver, not a <script> element: the pages' CSP allows no inline script.
    driver.execute_script(_axe_source)
    violations = driver.execute_async_script("""
        const done = arguments[0];
        axe.run(document, {resultTypes: ['violations']})
            .then(result => done(result.violations.map(v => ({id: v.id, impact: v.impact, help: v.help,
                nodes: v.nodes.map(n => n.target.join(' ')).slice(0, 5)}))))
            .catch(error => done([{id: 'axe-error', impact: 'critical', help: String(error), nodes: []}]));
    """)
    return [v for v in violations if v["impact"] in ("serious", "critical")]


def describe(violations):
    return json.dumps(violations, ensure_ascii=False, indent=1)


def screenshot(browser, name, whole=True):
    """Saves the page as SCREENSHOTS/name.png: whole, as tall as its content; else the screen
    (for a dialog, which stands in the middle of the screen)."""
    if not SCREENSHOTS:
        return
    os.makedirs(SCREENSHOTS, exist_ok=True)
    driver = browser.driver
    if not whole:
        driver.save_screenshot(os.path.join(SCREENSHOTS, name + ".png"))
        return
    height = driver.execute_script("return document.documentElement.scrollHeight")
    browser.set_viewport(browser.width, min(max(height, browser.height), 4000), keep=False)
    try:
        driver.save_screenshot(os.path.join(SCREENSHOTS, name + ".png"))
    finally:
        browser.set_viewport(browser.width, browser.height)
