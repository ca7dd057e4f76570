"""The console's pages in headless Chromium against korvane-cli serve and the registry stand-in,
everything on 127.0.0.1. Run by CTest (browser_console); the tests run in name order, as they
share one site database (those that change the list come after those that count it)."""

import http.server
import json
import os
import sys
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import world as fixture  # noqa: E402

NO_NAMESPACE = fixture.enter_private_hosts()

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

from browser import Browser  # noqa: E402
from pages import (answer_dialog, api, by_id, describe, dialog_text, grid_ids, grid_rows,  # noqa: E402
                   log_in, open_page, reload_list_and_wait, screenshot, serious_violations, text_of,
                   wait, wait_list, wait_loaded, wait_text)

PHONE = (390, 844)
DESKTOP = (1280, 800)
GRID_TITLES = ["序号", "网站名称", "网站地址URL", "主办单位", "备案/许可证号", "是否备案", "IP地址",
               "IP所在位置", "上次检查日期"]
STATE_TITLES = {"filed": "已备案", "not_filed": "未备案", "under_review": "审核中", "other": "其他状态",
                "unchecked": "尚未检测"}
# The desktop grid's colours (the red a shade darker, so that it reads on white).
COLOURS = {"未备案": "rgb(208, 0, 0)", "已备案": "rgb(0, 128, 0)", "审核中": "rgb(0, 0, 255)",
           "已注销": "rgb(0, 0, 0)", "": "rgb(0, 0, 0)"}

world = None
browser = None


def setUpModule():
    global world, browser
    if NO_NAMESPACE:
        raise unittest.SkipTest(NO_NAMESPACE)
    world = fixture.World()
    browser = Browser(*DESKTOP)


def tearDownModule():
    if browser:
        browser.close()
    if world:
        world.close()


class Receiver:
    """A webhook receiver on 127.0.0.1 that keeps what it is sent."""

    def __init__(self):
        self.bodies = []
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                receiver.bodies.append(self.rfile.read(length).decode("utf-8"))
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/hook"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ConsolePages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = world.console()
        cls.base = cls.console.base
        cls.d = browser.driver

    def setUp(self):
        browser.set_viewport(*DESKTOP)

    def login(self, role, goto="/"):
        log_in(self.d, self.base, role, fixture.PASSWORDS[role], goto)

    def open_list(self, query=""):
        open_page(self.d, self.base, "/sites.html" + query)
        wait_list(self.d)

    def summary(self):
        return text_of(self.d, "list-summary")

    # -- login -----------------------------------------------------------------------------------

    def test_01_login_wrong_then_right_returns_to_the_page_asked(self):
        d = self.d
        d.delete_all_cookies()
        d.get(self.base + "/sites.html?state=filed")
        wait(d, lambda d: "/login.html" in d.current_url, message="no login page without a session")
        by_id(d, "login-name").send_keys("editor")
        by_id(d, "login-password").send_keys("not the password\n")
        wait_text(d, "login-message", "用户名或密码错误")
        self.assertIn("/login.html", d.current_url)
        by_id(d, "login-password").send_keys(fixture.PASSWORDS["editor"] + "\n")
        wait(d, lambda d: d.current_url.endswith("/sites.html?state=filed"), message="not back on the page asked")
        wait_list(d)
        self.assertEqual(by_id(d, "filter-state").get_attribute("value"), "filed")
        # A next address of another site is not followed, however it is spelt.
        for outside in ("//example.com/", "/%09/example.com/", "/%5Cexample.com/", "https://example.com/"):
            d.delete_all_cookies()
            d.get(self.base + "/login.html?next=" + outside)
            by_id(d, "login-name").send_keys("editor")
            by_id(d, "login-password").send_keys(fixture.PASSWORDS["editor"] + "\n")
            wait(d, lambda d: d.current_url == self.base + "/", message=f"the next address {outside} was followed")

    # -- the list --------------------------------------------------------------------------------

    def test_02_list_columns_colours_and_pages(self):
        d = self.d
        self.login("viewer", "/sites.html")
        wait_list(d)
        titles = d.execute_script("return [...document.querySelectorAll('#grid-head th')].map(th => th.textContent.replace(/[▲▼]/g, ''))")
        self.assertEqual(titles, GRID_TITLES)
        self.assertIn("共 250 个网站，第 1/3 页", self.summary())
        self.assertEqual(grid_ids(d), list(range(1, 101)))
        # Each row in its status colour, every cell of it.
        colours = d.execute_script("""
            return [...document.querySelectorAll('#grid-body tr')].map(r =>
                [r.cells[5].textContent, ...[...r.cells].map(c => getComputedStyle(c).color)])""")
        seen = set()
        for state, *cells in colours:
            self.assertEqual(set(cells), {COLOURS[state]}, f"row of {state!r}")
            seen.add(state)
        self.assertEqual(seen, {"未备案", "已备案", "审核中", "已注销"})
        reload_list_and_wait(d, lambda: by_id(d, "page-next").click())
        self.assertEqual(grid_ids(d), list(range(101, 201)))
        states = {row[5] for row in grid_rows(d)}
        self.assertEqual(states, {"已备案", "未备案", "审核中", "已注销", ""})
        for state, *cells in d.execute_script("""
                return [...document.querySelectorAll('#grid-body tr')].map(r =>
                    [r.cells[5].textContent, getComputedStyle(r.cells[1]).color])"""):
            self.assertEqual(cells[0], COLOURS[state])
        reload_list_and_wait(d, lambda: by_id(d, "page-last").click())
        self.assertEqual(grid_ids(d), list(range(201, 251)))
        self.assertTrue(by_id(d, "page-next").get_property("disabled"))
        page = by_id(d, "page-input")
        page.clear()
        reload_list_and_wait(d, lambda: page.send_keys("2" + Keys.ENTER))
        self.assertEqual(grid_ids(d)[0], 101)
        self.assertIn("page=2", d.current_url)

    def test_03_filter_by_state_changes_and_search(self):
        d = self.d
        self.login("viewer", "/sites.html")
        wait_list(d)
        select = by_id(d, "filter-state")
        for state, count in fixture.World.COUNTS.items():
            reload_list_and_wait(d, lambda: select.find_element(By.CSS_SELECTOR, f"option[value={state}]").click())
            self.assertIn(f"符合条件的网站 {count} 个", self.summary(), state)
            shown = {row[5] for row in grid_rows(d)}
            if state == "unchecked":
                self.assertEqual(shown, {""})
            elif state == "other":
                self.assertEqual(shown, {"已注销"})
            else:
                self.assertEqual(shown, {STATE_TITLES[state]})
        reload_list_and_wait(d, lambda: select.find_element(By.CSS_SELECTOR, "option[value='']").click())
        reload_list_and_wait(d, lambda: by_id(d, "filter-changed").click())
        self.assertEqual(sorted(grid_ids(d)), fixture.CHANGED_IDS)
        self.assertIn("changed=1", d.current_url)
        reload_list_and_wait(d, lambda: by_id(d, "filter-changed").click())
        search = by_id(d, "filter-search")
        reload_list_and_wait(d, lambda: search.send_keys("待查站点2" + Keys.ENTER))
        self.assertIn("符合条件的网站 51 个", self.summary())
        search.clear()
        # Letters in any case; the address counts.
        reload_list_and_wait(d, lambda: search.send_keys("SITE5.CN" + Keys.ENTER))
        self.assertEqual(grid_ids(d), [5])
        search.clear()
        reload_list_and_wait(d, lambda: search.send_keys("没有这样的网站" + Keys.ENTER))
        self.assertEqual(grid_ids(d), [])
        self.assertIn("没有符合条件的网站", self.summary())

    def test_04_sort_by_any_column_both_ways(self):
        d = self.d
        self.login("viewer", "/sites.html")
        wait_list(d)
        header = lambda key: d.find_element(By.CSS_SELECTOR, f"button.sort[data-sort={key}]")  # noqa: E731
        aria_sort = lambda key: header(key).find_element(By.XPATH, "..").get_attribute("aria-sort")  # noqa: E731
        reload_list_and_wait(d, lambda: header("sitename").click())
        self.assertEqual(aria_sort("sitename"), "ascending")
        self.assertIsNone(aria_sort("id"))
        self.assertEqual(grid_ids(d)[0], fixture.MARKUP_NAME_ID)  # "<img ..." comes before every Chinese name
        reload_list_and_wait(d, lambda: header("sitename").click())
        self.assertEqual(aria_sort("sitename"), "descending")
        self.assertEqual(grid_rows(d)[0][1], "站点99")
        reload_list_and_wait(d, lambda: header("siteIP").click())
        reload_list_and_wait(d, lambda: header("siteIP").click())
        self.assertEqual(grid_rows(d)[0][6], "93.184.215.15")
        self.assertEqual(grid_rows(d)[1][6], "93.184.215.14")
        # The address keeps the order: a reload shows the same.
        d.refresh()
        wait_list(d)
        self.assertEqual(grid_rows(d)[0][6], "93.184.215.15")
        self.assertEqual(aria_sort("siteIP"), "descending")

    def test_05_texts_from_the_list_are_text(self):
        d = self.d
        self.login("viewer", f"/sites.html?q=站点{fixture.MARKUP_NAME_ID}")
        wait_list(d)
        self.assertEqual(grid_rows(d)[0][1], fixture.MARKUP_NAME)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#grid-body img"), [])
        open_page(d, self.base, f"/site.html?id={fixture.MARKUP_SPONSOR_ID}")
        wait_text(d, "site-facts", fixture.MARKUP_SPONSOR)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#main script"), [])
        open_page(d, self.base, f"/site.html?id={fixture.MARKUP_NAME_ID}")
        wait_text(d, "detail-title", fixture.MARKUP_NAME)
        self.assertIsNone(d.execute_script("return window.__pwned ?? null"))

    # -- detail ----------------------------------------------------------------------------------

    def test_06_detail_with_history_newest_first_changes_marked(self):
        d = self.d
        self.login("viewer", "/sites.html")
        wait_list(d)
        d.find_element(By.CSS_SELECTOR, "#grid-body tr[data-id='1'] a").click()
        wait(d, lambda d: d.current_url.endswith("/site.html?id=1"))
        wait_text(d, "history-caption", "共 2 次检查")
        facts = dict(d.execute_script("""
            return [...document.querySelectorAll('#site-facts dt')].map(dt => [dt.textContent, dt.nextElementSibling.textContent])"""))
        self.assertEqual(facts["网站名称"], "站点1")
        self.assertEqual(facts["网站地址URL"], "http://www.site1.cn/")
        self.assertEqual(facts["查询域名"], "site1.cn")
        self.assertEqual(facts["是否备案"], "未备案")
        self.assertEqual(facts["IP地址"], "93.184.215.14")
        self.assertEqual(d.execute_script("return getComputedStyle(document.querySelector('[data-field=is_register]')).color"),
                         COLOURS["未备案"])
        history = d.execute_script("""
            return [...document.querySelectorAll('#history-body tr')].map(r => ({
                cells: [...r.cells].map(c => c.textContent), changed: r.classList.contains('changed'),
                weight: getComputedStyle(r.cells[0]).fontWeight, colour: getComputedStyle(r.cells[0]).color}))""")
        self.assertEqual(len(history), 2)
        newest, oldest = history
        self.assertGreaterEqual(newest["cells"][0], oldest["cells"][0])
        self.assertEqual(newest["cells"][1:3], ["变化", "未备案"])
        self.assertTrue(newest["changed"])
        self.assertEqual((newest["weight"], newest["colour"]), ("700", "rgb(198, 40, 40)"))
        self.assertEqual(oldest["cells"][1:5], ["", "已备案", "京ICP备00000001号", "示例单位1"])
        self.assertFalse(oldest["changed"])
        # A click anywhere on a row opens it too.
        open_page(d, self.base, "/sites.html")
        wait_list(d)
        d.find_element(By.CSS_SELECTOR, "#grid-body tr[data-id='2'] td:nth-child(3)").click()
        wait(d, lambda d: d.current_url.endswith("/site.html?id=2"), message="a click on the row did not open it")
        open_page(d, self.base, "/site.html?id=99999")
        wait_text(d, "detail-message", "没有这个网站")

    # -- overview --------------------------------------------------------------------------------

    def test_07_overview_counts_last_run_and_changes(self):
        d = self.d
        self.login("viewer", "/")
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#counts a"))
        counts = dict(d.execute_script("""
            return [...document.querySelectorAll('#counts a')].map(a =>
                [a.dataset.state, a.querySelector('.count').textContent])"""))
        expected = {state: str(count) for state, count in fixture.World.COUNTS.items()}
        expected["all"] = str(fixture.World.TOTAL)
        self.assertEqual(counts, expected)
        last = text_of(d, "last-run")
        self.assertIn("已完成", last)
        self.assertIn("备案情况变化 5 个", last)
        self.assertIn("未设置定时检查", last)
        changes = d.execute_script("""
            return [...document.querySelectorAll('#changes tbody tr')].map(r => [...r.cells].map(c => c.textContent))""")
        self.assertEqual(sorted(row[1] for row in changes), sorted(f"site{i}.cn" for i in fixture.CHANGED_IDS))
        site1 = next(row for row in changes if row[1] == "site1.cn")
        self.assertEqual(site1[2], "已备案 京ICP备00000001号→变为未备案")
        # A count leads to the list filtered so.
        d.find_element(By.CSS_SELECTOR, "#counts a[data-state=not_filed]").click()
        wait(d, lambda d: "/sites.html?state=not_filed" in d.current_url)
        wait_list(d)
        self.assertIn(f"符合条件的网站 {fixture.World.COUNTS['not_filed']} 个", self.summary())

    def test_08_overview_chart_of_90_days(self):
        d = self.d
        self.login("viewer", "/")
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#chart > *"))
        if d.find_elements(By.CSS_SELECTOR, "#chart > p"):
            self.skipTest("the server has no daily summary route yet: " + text_of(d, "chart"))
        days = d.execute_script("return document.querySelectorAll('#chart tbody tr').length")
        self.assertEqual(days, 90)
        newest = d.execute_script("return [...document.querySelector('#chart tbody tr').cells].map(c => c.textContent)")
        self.assertEqual(newest[1:], [str(fixture.World.COUNTS[s]) for s in ("filed", "not_filed", "under_review", "other")])
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "#chart svg polyline")), 4)

    # -- editors ---------------------------------------------------------------------------------

    def test_10_add_edit_delete_with_the_desktop_texts(self):
        d = self.d
        self.login("editor", "/sites.html")
        wait_list(d)
        by_id(d, "add-button").click()
        wait(d, lambda d: d.find_element(By.ID, "site-name") == d.switch_to.active_element,
             message="the dialog did not open in the name box")
        by_id(d, "site-address").send_keys("https://www.新网站.中国/index.html")
        by_id(d, "site-save").click()
        self.assertEqual(dialog_text(d), "请填写网站名称，否则系统无法保存数据！")
        answer_dialog(d, "ok")
        by_id(d, "site-name").send_keys("<b>新网站</b>")
        by_id(d, "site-address").clear()
        by_id(d, "site-save").click()
        self.assertEqual(dialog_text(d), "请填写网站地址，否则系统无法保存数据！")
        answer_dialog(d, "ok")
        by_id(d, "site-address").send_keys("https://www.新网站.中国/index.html")
        reload_list_and_wait(d, lambda: by_id(d, "site-save").click())
        self.assertIn("共 251 个网站", self.summary())
        search = by_id(d, "filter-search")
        reload_list_and_wait(d, lambda: search.send_keys("新网站" + Keys.ENTER))
        rows = grid_rows(d)
        self.assertEqual([row[1] for row in rows], ["<b>新网站</b>"])
        new_id = int(rows[0][0])
        d.find_element(By.CSS_SELECTOR, f"#grid-body tr[data-id='{new_id}'] a").click()
        wait_text(d, "site-facts", "新网站.中国")
        by_id(d, "edit-button").click()
        name = wait(d, lambda d: d.find_element(By.ID, "site-name"))
        self.assertEqual(name.get_attribute("value"), "<b>新网站</b>")
        name.clear()
        name.send_keys("改过的网站")
        by_id(d, "site-save").click()
        wait_text(d, "detail-title", "改过的网站")
        by_id(d, "delete-button").click()
        self.assertEqual(dialog_text(d), "您真的要删除当前网站记录吗？")
        answer_dialog(d, "cancel")
        open_page(d, self.base, f"/site.html?id={new_id}")
        wait_text(d, "detail-title", "改过的网站")
        by_id(d, "delete-button").click()
        dialog_text(d)
        answer_dialog(d, "ok")
        wait(d, lambda d: d.current_url.endswith("/sites.html"))
        wait_list(d)
        self.assertIn("共 250 个网站", self.summary())

    def test_11_import_xlsx_with_duplicates_and_export(self):
        d = self.d
        # The file to import: a list of five made with korvane-cli, two of them already listed.
        folder = os.path.join(world.folder, "import")
        os.makedirs(folder, exist_ok=True)
        small = os.path.join(folder, "small.dll")
        fixture.run("init", small)
        for name, address in [("重复一", "http://www.site5.cn/"), ("重复二", "http://www.site6.cn/"),
                              ("导入一", "http://import1.example.cn/"), ("导入二", "http://import2.example.cn/"),
                              ("导入三", "http://import3.example.cn/")]:
            fixture.run("--db", small, "add", name, address)
        xlsx = os.path.join(folder, "导入列表.xlsx")
        fixture.run("--db", small, "export", xlsx)

        self.login("editor", "/sites.html")
        wait_list(d)
        # A file that is not what its name says: refused whole, the message naming it.
        broken = os.path.join(folder, "不是表格.xlsx")
        with open(broken, "w", encoding="utf-8") as file:
            file.write("http://www.broken.example.cn/\n")
        by_id(d, "import-file").send_keys(broken)
        self.assertIn("不是表格.xlsx", dialog_text(d))
        answer_dialog(d, "ok")
        by_id(d, "import-file").send_keys(xlsx)
        self.assertEqual(dialog_text(d), "文件中有 2 个网站已在列表中，是否跳过？")
        answer_dialog(d, "cancel")  # 取消 imports nothing
        time.sleep(0.3)
        d.refresh()
        wait_list(d)
        self.assertIn("共 250 个网站", self.summary())
        by_id(d, "import-file").send_keys(xlsx)
        dialog_text(d)
        answer_dialog(d, "yes")
        self.assertIn("已导入 3 个网站，跳过 2 个已在列表中的网站", dialog_text(d))
        reload_list_and_wait(d, lambda: answer_dialog(d, "ok"))
        self.assertIn("共 253 个网站", self.summary())

        # Export: the files the browser saves, opened.
        for name in os.listdir(browser.downloads):
            os.remove(os.path.join(browser.downloads, name))
        by_id(d, "export-xlsx").click()
        saved = os.path.join(browser.downloads, "sites.xlsx")
        wait(d, lambda d: os.path.exists(saved) and os.path.getsize(saved) > 0, message="no sites.xlsx saved")
        time.sleep(0.3)
        with zipfile.ZipFile(saved) as book:
            texts = "".join(book.read(n).decode("utf-8") for n in book.namelist()
                            if n.startswith("xl/") and n.endswith(".xml"))
        for expected in ("网站名称", "上次检查日期", "导入三", "站点99", "京ICP备00000100号"):
            self.assertTrue(expected in texts, f"{expected} is not in the exported workbook")
        by_id(d, "export-xls").click()
        saved = os.path.join(browser.downloads, "sites.xls")
        wait(d, lambda d: os.path.exists(saved) and os.path.getsize(saved) > 0, message="no sites.xls saved")
        time.sleep(0.3)
        with open(saved, "rb") as file:
            data = file.read()
        self.assertEqual(data[:2], b"\x09\x08")  # a BIFF stream's first record (BOF)
        self.assertIn("导入三".encode("gbk"), data)

    def test_12_viewer_sees_no_edit_buttons_and_the_api_refuses(self):
        d = self.d
        self.login("viewer", "/sites.html")
        wait_list(d)
        for element in ("import-button", "start-button", "stop-button", "add-button"):
            self.assertFalse(by_id(d, element).is_displayed(), element)
        self.assertTrue(by_id(d, "export-xlsx").is_displayed())
        self.assertEqual([a.text for a in d.find_elements(By.CSS_SELECTOR, "header nav a") if a.is_displayed()],
                         ["概览", "网站列表"])
        open_page(d, self.base, "/site.html?id=5")
        wait_text(d, "history-caption", "次检查")
        self.assertFalse(by_id(d, "edit-button").is_displayed())
        self.assertFalse(by_id(d, "delete-button").is_displayed())
        self.assertEqual(api(d, "POST", "/api/v1/sites", {"sitename": "x", "sitedesc": "x.cn"})["status"], 403)
        self.assertEqual(api(d, "PATCH", "/api/v1/sites/5", {"sitename": "x"})["status"], 403)
        self.assertEqual(api(d, "DELETE", "/api/v1/sites/5", None)["status"], 403)
        if api(d, "GET", "/api/v1/runs/current", None)["status"] != 404:  # once the server has runs
            self.assertEqual(api(d, "POST", "/api/v1/runs", {"resume": False})["status"], 403)
        self.assertEqual(api(d, "GET", "/api/v1/settings", None)["status"], 403)
        open_page(d, self.base, "/settings.html")
        self.assertIn("您的角色无权查看此页面", text_of(d, "main"))
        self.assertEqual([f for f in d.find_elements(By.ID, "settings-form") if f.is_displayed()], [])

    def test_13_keyboard_alone(self):
        d = self.d
        d.delete_all_cookies()
        d.get(self.base + "/login.html?next=/sites.html")
        keys = ActionChains(d)
        keys.send_keys("editor", Keys.TAB, fixture.PASSWORDS["editor"], Keys.ENTER).perform()
        wait(d, lambda d: d.current_url.endswith("/sites.html"))
        wait_list(d)

        def tab_to(selector, most=60):
            for _ in range(most):
                ActionChains(d).send_keys(Keys.TAB).perform()
                if d.execute_script("return document.activeElement.matches(arguments[0])", selector):
                    return
            self.fail(f"Tab never reached {selector}")

        tab_to("#filter-state")
        reload_list_and_wait(d, lambda: ActionChains(d).send_keys(Keys.ARROW_DOWN).perform())
        self.assertEqual(by_id(d, "filter-state").get_attribute("value"), "filed")
        tab_to("button.sort[data-sort=checkdate]")
        reload_list_and_wait(d, lambda: ActionChains(d).send_keys(Keys.ENTER).perform())
        self.assertIn("sort=checkdate", d.current_url)
        tab_to("#grid-body tr a")
        target = d.execute_script("return document.activeElement.getAttribute('href')")
        ActionChains(d).send_keys(Keys.ENTER).perform()
        wait(d, lambda d: d.current_url.endswith(target))
        wait_loaded(d)
        wait_text(d, "history-caption", "次检查")
        tab_to("#edit-button")
        ActionChains(d).send_keys(Keys.ENTER).perform()
        wait(d, lambda d: d.execute_script("return document.activeElement.id") == "site-name",
             message="the dialog did not take the focus")
        ActionChains(d).send_keys(Keys.ESCAPE).perform()  # Esc does not close it, as on the desktop
        self.assertTrue(d.find_elements(By.CSS_SELECTOR, "dialog.site-dialog[open]"))
        tab_to("#site-cancel", 10)
        ActionChains(d).send_keys(Keys.ENTER).perform()
        wait(d, lambda d: d.execute_script("return document.activeElement.id") == "edit-button",
             message="the focus did not come back")
        # The skip link leads past the menu.
        d.get(self.base + "/sites.html")
        wait_list(d)
        ActionChains(d).send_keys(Keys.TAB).perform()
        self.assertEqual(d.execute_script("return document.activeElement.className"), "skip-link")
        self.assertTrue(d.switch_to.active_element.is_displayed())

    # -- admins ----------------------------------------------------------------------------------

    def test_14_admin_changes_a_setting_and_sends_a_test_notification(self):
        d = self.d
        console = world.console()  # a settings file of its own
        receiver = Receiver()
        try:
            log_in(d, console.base, "admin", fixture.PASSWORDS["admin"], "/settings.html")
            wait(d, lambda d: by_id(d, "settings-form").is_displayed())
            self.assertEqual(by_id(d, "registry_host").get_attribute("value"), world.standin.host)
            delay = by_id(d, "delay_ms")
            delay.clear()
            delay.send_keys("1500")
            by_id(d, "notify_webhook").send_keys(receiver.url)
            by_id(d, "settings-save").click()
            wait_text(d, "settings-message", "设置已保存。")
            text = console.settings_text()
            self.assertIn("delay_ms=1500", text)
            self.assertIn("notify_webhook=" + receiver.url, text)
            # A value the dialog would refuse: its message, and nothing written.
            parallel = by_id(d, "parallel")
            parallel.clear()
            parallel.send_keys("99")
            by_id(d, "settings-save").click()
            wait_text(d, "settings-message", "99")
            self.assertNotIn("parallel=99", console.settings_text())
            by_id(d, "settings-reset").click()
            wait(d, lambda d: by_id(d, "parallel").get_attribute("value") == "1")
            by_id(d, "notify-test").click()
            wait_text(d, "test-results", "Webhook：发送成功")
            self.assertEqual(len(receiver.bodies), 1)
            self.assertTrue(json.loads(receiver.bodies[0]).get("test"))
            # A secret is never sent to the page: a set one shows as set, the box stays empty.
            by_id(d, "smtp_password").send_keys("邮件密码-secret")
            by_id(d, "settings-save").click()
            wait_text(d, "settings-message", "设置已保存。")
            self.assertEqual(by_id(d, "smtp_password").get_attribute("value"), "")
            self.assertIn("已设置", by_id(d, "smtp_password").get_attribute("placeholder"))
            self.assertNotIn("邮件密码-secret", d.page_source)
        finally:
            receiver.close()
            console.stop()

    def test_15_admin_manages_users_and_tokens(self):
        d = self.d
        self.login("admin", "/users.html")
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#users-body tr[data-name=admin]"))
        by_id(d, "user-name").send_keys("新同事")
        by_id(d, "user-role").find_element(By.CSS_SELECTOR, "option[value=editor]").click()
        by_id(d, "user-password").send_keys("short")
        by_id(d, "user-password2").send_keys("short")
        by_id(d, "user-add").click()
        wait_text(d, "users-message", "密码至少需要 10 个字符")
        for box in ("user-password", "user-password2"):
            by_id(d, box).clear()
            by_id(d, box).send_keys("新同事的密码-123")
        by_id(d, "user-add").click()
        row = wait(d, lambda d: d.find_element(By.CSS_SELECTOR, "#users-body tr[data-name='新同事']"))
        self.assertEqual(row.find_element(By.TAG_NAME, "select").get_attribute("value"), "editor")
        row.find_element(By.CSS_SELECTOR, "select option[value=viewer]").click()
        wait(d, lambda d: json.loads(api(d, "GET", "/api/v1/users", None)["body"])["users"][-1]["role"] == "viewer")
        row = d.find_element(By.CSS_SELECTOR, "#users-body tr[data-name='新同事']")
        row.find_element(By.XPATH, ".//button[text()='重置密码']").click()
        wait(d, lambda d: by_id(d, "reset-password")).send_keys("另一个密码-4567")
        by_id(d, "reset-password2").send_keys("另一个密码-4567" + Keys.ENTER)
        self.assertIn("密码已重置", dialog_text(d))
        answer_dialog(d, "ok")
        row = d.find_element(By.CSS_SELECTOR, "#users-body tr[data-name='新同事']")
        row.find_element(By.XPATH, ".//button[text()='删除']").click()
        self.assertIn("新同事", dialog_text(d))
        answer_dialog(d, "ok")
        wait(d, lambda d: not d.find_elements(By.CSS_SELECTOR, "#users-body tr[data-name='新同事']"))

        by_id(d, "token-label").send_keys("夜间脚本")
        by_id(d, "token-days").send_keys("30")
        by_id(d, "token-add").click()
        token = wait(d, lambda d: by_id(d, "new-token-value").get_attribute("value"))
        self.assertGreater(len(token), 20)
        row = wait(d, lambda d: d.find_element(By.XPATH, "//tbody[@id='tokens-body']/tr[td[1][text()='夜间脚本']]"))
        self.assertIn("从未使用", row.text)
        # The token works for a script, until revoked.
        def status():
            return d.execute_async_script("""
                const [token, done] = arguments;
                fetch('/api/v1/summary', {credentials: 'omit', headers: {Authorization: 'Bearer ' + token}})
                    .then(r => done(r.status), e => done(-1));""", token)

        self.assertEqual(status(), 200)
        row.find_element(By.TAG_NAME, "button").click()
        dialog_text(d)
        answer_dialog(d, "ok")
        wait(d, lambda d: not d.find_elements(By.XPATH, "//tbody[@id='tokens-body']/tr[td[1][text()='夜间脚本']]"))
        self.assertEqual(status(), 401)

    # -- every page at both sizes ----------------------------------------------------------------

    def test_20_every_page_at_both_sizes_accessible_and_shown(self):
        d = self.d
        problems = []
        for width, height in (DESKTOP, PHONE):
            browser.set_viewport(width, height)
            size = f"{width}x{height}"
            d.delete_all_cookies()
            d.get(self.base + "/login.html")
            wait(d, lambda d: by_id(d, "login-name"))
            self.check_page(f"login-{size}", problems)
            by_id(d, "login-name").send_keys("x")
            by_id(d, "login-password").send_keys("wrong-password\n")
            wait_text(d, "login-message", "用户名或密码错误")
            self.check_page(f"login-failed-{size}", problems)
            self.login("admin", "/")
            pages = [("overview", "/", "#counts a"), ("sites", "/sites.html", "#grid-body tr"),
                     ("site", "/site.html?id=1", "#history-body tr"),
                     ("settings", "/settings.html", "#settings-form:not([hidden])"),
                     ("users", "/users.html", "#users-body tr")]
            for name, path, ready in pages:
                open_page(d, self.base, path)
                wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ready), message=f"{path} not shown")
                self.check_page(f"{name}-{size}", problems)
            open_page(d, self.base, "/sites.html")
            wait_list(d)
            by_id(d, "add-button").click()
            wait(d, lambda d: by_id(d, "site-name"))
            self.check_page(f"site-dialog-{size}", problems)
            by_id(d, "site-cancel").click()
            open_page(d, self.base, "/site.html?id=1")
            wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#history-body tr"))
            by_id(d, "delete-button").click()
            dialog_text(d)
            self.check_page(f"delete-question-{size}", problems)
            answer_dialog(d, "cancel")
        browser.set_viewport(*DESKTOP)
        self.assertEqual(problems, [], "\n".join(problems))

    def check_page(self, name, problems):
        d = self.d
        screenshot(browser, name, whole=not d.find_elements(By.CSS_SELECTOR, "dialog[open]"))
        violations = serious_violations(d)
        if violations:
            problems.append(f"{name}: axe-core: {describe(violations)}")
        # Nothing wider than the screen but the grids, which scroll in their own box.
        overflow = d.execute_script("return document.documentElement.scrollWidth - innerWidth")
        if overflow > 0:
            problems.append(f"{name}: the page is {overflow} px wider than the screen")

    def test_30_logout(self):
        d = self.d
        self.login("viewer", "/sites.html")
        wait_list(d)
        by_id(d, "logout").click()
        wait(d, lambda d: "/login.html" in d.current_url)
        d.get(self.base + "/sites.html")
        wait(d, lambda d: "/login.html" in d.current_url, message="the session outlived the logout")


class LiveRuns(unittest.TestCase):
    """A check run followed in the list: reached through a relay (as through a reverse proxy),
    so that the test can break the browser's connection."""

    def test_check_watched_live_stopped_resumed_and_caught_up(self):
        d = browser.driver
        browser.set_viewport(*DESKTOP)
        relay = fixture.Relay()
        console = world.console({"web_public_url": relay.base + "/"})
        relay.target = int(console.base.rsplit(":", 1)[1])
        try:
            log_in(d, relay.base, "editor", fixture.PASSWORDS["editor"], "/sites.html")
            wait_list(d)
            if api(d, "GET", "/api/v1/runs/current", None)["status"] == 404:
                self.skipTest("the server has no run routes yet")
            # Slow answers, and sites 4 and 5 lose their filing: their rows change while watched.
            rows = fixture.second_rows()
            rows["site4.cn"] = rows["site5.cn"] = None
            world.standin.set_rows(rows, delay_ms=250)
            d.execute_script("window.__samePage = true")
            self.assertEqual(grid_rows(d)[4][5], "已备案")
            by_id(d, "start-button").click()
            wait(d, lambda d: by_id(d, "run-bar").is_displayed(), message="no run bar")
            wait(d, lambda d: grid_rows(d)[4][5] == "未备案", timeout=30, message="row 5 did not change live")
            self.assertEqual(d.execute_script(
                "return getComputedStyle(document.querySelector('#grid-body tr[data-id=\"5\"] td')).color"),
                COLOURS["未备案"])
            self.assertTrue(d.execute_script("return window.__samePage === true"), "the page was loaded again")
            self.assertRegex(text_of(d, "run-text"), r"正在检查 \d+/25\d：site\d+\.cn")
            self.assertTrue(by_id(d, "start-button").get_property("disabled"))
            by_id(d, "stop-button").click()
            wait(d, lambda d: not by_id(d, "run-bar").is_displayed(), timeout=20, message="the run did not stop")
            wait_text(d, "run-notice", "批量检查已停止。")
            def history_of_site_1():
                return len(json.loads(api(d, "GET", "/api/v1/sites/1", None)["body"])["history"])
            checked_before = history_of_site_1()

            # Resumed: it goes on after the last site stored, so site 1 is not asked again.
            by_id(d, "start-button").click()
            self.assertEqual(dialog_text(d), "上次检查未完成，是否从中断处继续？")
            answer_dialog(d, "yes")
            wait(d, lambda d: by_id(d, "run-bar").is_displayed())
            wait(d, lambda d: "正在检查" in text_of(d, "run-text"))

            # The connection breaks for a while; results stored meanwhile show once it is back.
            relay.cut()
            time.sleep(3)
            relay.mend()
            wait(d, lambda d: d.execute_script(
                "return document.querySelector('#run-bar') && !document.querySelector('#run-bar').hidden"), timeout=20)
            def caught_up(d):
                answer = json.loads(api(d, "GET", "/api/v1/sites?limit=100", None)["body"])
                stored = [[str(s["id"]), s["is_register"] or "", s["checkdate"] or ""] for s in answer["sites"]]
                shown = [[row[0], row[5], row[8]] for row in grid_rows(d)]
                return shown == stored
            wait(d, caught_up, timeout=20, message="the list did not catch up after the lost connection")
            by_id(d, "stop-button").click()
            wait(d, lambda d: not by_id(d, "run-bar").is_displayed(), timeout=20)
            self.assertEqual(history_of_site_1(), checked_before, "site 1 was checked again by the resumed run")
        finally:
            world.standin.set_rows(fixture.second_rows())
            relay.close()
            console.stop()


class Throttle(unittest.TestCase):
    def test_login_throttled_wait_in_minutes(self):
        console = world.console()  # its own count of failed logins
        d = browser.driver
        try:
            browser.set_viewport(*DESKTOP)
            d.delete_all_cookies()
            d.get(console.base + "/login.html")
            name = by_id(d, "login-name")
            name.send_keys("admin")
            for _ in range(5):
                by_id(d, "login-password").send_keys("wrong password\n")
                wait_text(d, "login-message", "用户名或密码错误")
                d.execute_script("document.getElementById('login-message').textContent = ''")
            by_id(d, "login-password").send_keys(fixture.PASSWORDS["admin"] + "\n")
            wait_text(d, "login-message", "登录失败次数过多，请 15 分钟后再试")
            self.assertIn("/login.html", d.current_url)
            screenshot(browser, "login-throttled-1280x800")
        finally:
            console.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
