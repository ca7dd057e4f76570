"""Takes the README's pictures of the console (网站列表 and 概览, 1280x800) from the browser
tests' site database: `cmake --build build --target console_screenshots` writes
docs/console-sites.png and docs/console-overview.png."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import world as fixture  # noqa: E402

NO_NAMESPACE = fixture.enter_private_hosts()

from selenium.webdriver.common.by import By  # noqa: E402

from browser import Browser  # noqa: E402
from pages import log_in, open_page, wait, wait_list  # noqa: E402


def main(folder):
    if NO_NAMESPACE:
        print("cannot make the site database here: " + NO_NAMESPACE, file=sys.stderr)
        return 1
    os.makedirs(folder, exist_ok=True)
    world = fixture.World()
    browser = Browser(1280, 800)
    d = browser.driver
    try:
        console = world.console()
        log_in(d, console.base, "editor", fixture.PASSWORDS["editor"], "/sites.html")
        wait_list(d)
        d.save_screenshot(os.path.join(folder, "console-sites.png"))
        open_page(d, console.base, "/")
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#counts a") and d.find_elements(By.CSS_SELECTOR, "#chart > *"))
        d.save_screenshot(os.path.join(folder, "console-overview.png"))
    finally:
        browser.close()
        world.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "docs"))
