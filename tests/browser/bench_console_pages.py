"""How quickly the console's pages show a list of 100,000 sites, measured in headless Chromium
through the Performance API, against korvane-cli serve on 127.0.0.1.

- 概览 and the first page of 网站列表: from the start of the navigation to the page's own mark
  that it has shown its figures (overview-rendered, list-rendered), and to the next frame.
- A change of filter, sort or page: from the event to the next frame after the list's
  list-rendered mark.

The list is checked once against the registry stand-in first (parallel 8), so that it has states
and a history of 100,000 rows. Goals: 1000 ms for a page, 300 ms for a change.
Usage: bench_console_pages.py [SITES] [REPEATS]
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import world as fixture  # noqa: E402

NO_NAMESPACE = fixture.enter_private_hosts()

from browser import Browser  # noqa: E402
from pages import log_in, wait, wait_list  # noqa: E402

SITES = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
REPEATS = int(sys.argv[2]) if len(sys.argv) > 2 else 10

# Waits in the page for the list's next rendering and the frame after it; resolves to the time
# from `start` (performance.now()) to that frame.
NEXT_FRAME = """
window.__nextShown = new Promise(resolve => {
    const seen = performance.getEntriesByName('list-rendered').length;
    const poll = () => {
        if (performance.getEntriesByName('list-rendered').length > seen)
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
        else
            setTimeout(poll, 1);
    };
    poll();
});
"""

LOADED = """
const [mark, done] = arguments;
const poll = () => {
    const entry = performance.getEntriesByName(mark)[0];
    if (entry)
        requestAnimationFrame(() => setTimeout(() => done([entry.startTime, performance.now()]), 0));
    else
        setTimeout(poll, 5);
};
poll();
"""


class BigWorld(fixture.World):
    def __init__(self, sites):
        self.folder = fixture.tempfile.mkdtemp(prefix="ardentia-bench-")
        self.db = os.path.join(self.folder, "SiteDB.dll")
        self.consoles = []
        self.standin = fixture.Standin(self.folder)
        fixture.run("init", self.db)
        listing = os.path.join(self.folder, "sites.csv")
        fixture.write_csv(listing, [(f"站点{i}", f"http://www.site{i}.cn/") for i in range(1, sites + 1)])
        started = time.monotonic()
        fixture.run("--db", self.db, "import", listing)
        print(f"imported {sites} sites in {time.monotonic() - started:.1f} s", flush=True)
        rows = {}
        for i in range(1, sites + 1, 7):
            rows[f"site{i}.cn"] = ("已备案", f"示例单位{i}", f"京ICP备{i:08d}号", f"站点{i}", f"www.site{i}.cn")
        for i in range(3, sites + 1, 11):
            rows[f"site{i}.cn"] = ("审核中", f"审核单位{i}", f"沪ICP备{i:08d}号", f"站点{i}", f"www.site{i}.cn")
        self.standin.set_rows(rows)
        started = time.monotonic()
        fixture.run("--db", self.db, "--ipdb", fixture.QQWRY, "--registry", self.standin.host, "check",
                    "--parallel", "8")
        print(f"checked {sites} sites in {time.monotonic() - started:.1f} s", flush=True)
        fixture.run("--db", self.db, "user", "add", "viewer", "--role", "viewer", "--password-stdin",
                    stdin=fixture.PASSWORDS["viewer"] + "\n")


def report(name, samples, goal):
    samples = sorted(samples)
    verdict = "ok" if max(samples) <= goal else "OVER"
    print(f"{name:<44} median {statistics.median(samples):7.1f} ms   max {max(samples):7.1f} ms"
          f"   (goal {goal} ms: {verdict})", flush=True)
    return max(samples) <= goal


def main():
    if NO_NAMESPACE:
        print("skipped: " + NO_NAMESPACE)
        return 0
    world = BigWorld(SITES)
    browser = Browser(1280, 800)
    d = browser.driver
    all_ok = True
    try:
        console = world.console()
        log_in(d, console.base, "viewer", fixture.PASSWORDS["viewer"], "/sites.html")
        wait_list(d)
        for name, path, mark in (("概览 shown after navigation", "/", "overview-rendered"),
                                 ("网站列表 first page shown after navigation", "/sites.html", "list-rendered")):
            samples = []
            for _ in range(REPEATS):
                d.get(console.base + path)
                _, shown = d.execute_async_script(LOADED, mark)
                samples.append(shown)
            all_ok &= report(name, samples, 1000)

        def change(description, script):
            samples, server = [], []
            for i in range(REPEATS):
                d.get(console.base + "/sites.html")
                wait_list(d)
                d.execute_script(NEXT_FRAME)
                start = d.execute_script("const t = performance.now();" + script + "; return t;", i)
                shown = d.execute_async_script("window.__nextShown.then(arguments[0])")
                samples.append(shown - start)
                # The list's own request, from its start to its last byte: the server's part.
                server.append(d.execute_script("""
                    const r = performance.getEntriesByType('resource').filter(e => e.name.includes('/api/v1/sites?'));
                    const last = r[r.length - 1];
                    return last.responseEnd - last.startTime;"""))
            ok = report(description, samples, 300)
            print(f"{'  of which the request':<44} median {statistics.median(server):7.1f} ms   max {max(server):7.1f} ms", flush=True)
            return ok

        all_ok &= change("filter by state shown", """
            const s = document.getElementById('filter-state');
            s.value = ['not_filed', 'filed', 'under_review'][arguments[0] % 3];
            s.dispatchEvent(new Event('change'))""")
        all_ok &= change("只看变化 shown", "document.getElementById('filter-changed').click()")
        all_ok &= change("search (Enter) shown", """
            document.getElementById('filter-search').value = '站点9' + arguments[0];
            document.getElementById('filters').requestSubmit()""")
        all_ok &= change("sort by a column shown", """
            document.querySelector('button.sort[data-sort=' +
                ['sitename', 'sitedesc', 'checkdate', 'is_register', 'sponsor'][arguments[0] % 5] + ']').click()""")
        all_ok &= change("next page shown", "document.getElementById('page-next').click()")
        all_ok &= change("last page shown", "document.getElementById('page-last').click()")
    finally:
        browser.close()
        world.close()
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
