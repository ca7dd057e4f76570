"""What the browser tests run against: a site database made with korvane-cli and checked twice
against the registry stand-in (so that it has states, history and changes), users of each role,
and any number of `korvane-cli serve` on 127.0.0.1, each with a settings file of its own.

Name look-ups: the check resolves the sites' hosts. enter_private_hosts() runs the whole test
program in a private mount namespace whose /etc/hosts is the test's own and whose nsswitch.conf
sends host look-ups to that file only, so no query leaves the machine.
"""

import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KORVANE_CLI = os.environ.get("ARDENTIA_KORVANE_CLI", "")
CONSOLE_STANDIN = os.environ.get("ARDENTIA_CONSOLE_STANDIN", "")
QQWRY = os.environ.get("ARDENTIA_QQWRY", "")

PASSWORDS = {"admin": "管理员的密码-0001", "editor": "editor-password-2", "viewer": "viewer-password-3"}

HOSTS = "127.0.0.1 localhost\n93.184.215.14 www.site1.cn\n93.184.215.15 www.site2.cn\n"

# Texts that would be markup if a page put them in as HTML: they must show as typed.
MARKUP_NAME = '<img src=x onerror="window.__pwned=1">站点126'
MARKUP_SPONSOR = '<script>window.__pwned=2</script>示例单位14'


def enter_private_hosts():
    """Re-runs this program in a private mount namespace with the test hosts file, once.
    Returns "" inside it, or the reason why no namespace can be made (the caller skips)."""
    if os.environ.get("ARDENTIA_PRIVATE_HOSTS") == "1":
        return ""
    if os.environ.get("ARDENTIA_PRIVATE_HOSTS") == "0":
        return os.environ.get("ARDENTIA_NO_NAMESPACE_REASON", "no private mount namespace")
    folder = tempfile.mkdtemp(prefix="ardentia-hosts-")
    hosts = os.path.join(folder, "hosts")
    nsswitch = os.path.join(folder, "nsswitch.conf")
    with open(hosts, "w") as out:
        out.write(HOSTS)
    with open(nsswitch, "w") as out:
        out.write("hosts: files\n")
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    script = 'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"'
    command = unshare + ["sh", "-c", script, "sh", hosts, nsswitch]
    probe = subprocess.run(command + ["getent", "hosts", "www.site1.cn"], capture_output=True, text=True)
    if probe.returncode != 0 or "93.184.215.14" not in probe.stdout:
        shutil.rmtree(folder, ignore_errors=True)
        reason = "no private mount namespace for a test hosts file: " + (probe.stderr.strip() or "unshare failed")
        os.environ["ARDENTIA_PRIVATE_HOSTS"] = "0"
        os.environ["ARDENTIA_NO_NAMESPACE_REASON"] = reason
        return reason
    env = dict(os.environ, ARDENTIA_PRIVATE_HOSTS="1", ARDENTIA_HOSTS_FOLDER=folder)
    sys.stdout.flush()
    os.execvpe(command[0], command + [sys.executable] + sys.argv, env)
    return ""  # not reached


def run(*arguments, stdin=None, env=None):
    """Runs korvane-cli; its standard output, or an AssertionError with what it said."""
    done = subprocess.run([KORVANE_CLI, *arguments], input=stdin, capture_output=True, text=True,
                          env=env, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"korvane-cli {' '.join(arguments)} exited {done.returncode}: {done.stderr}")
    return done.stdout


class Standin:
    """console-standin with a table file that set_table() rewrites and has read again."""

    def __init__(self, folder):
        self.table = os.path.join(folder, "registry.tsv")
        self.set_rows({}, reload=False)
        self.process = subprocess.Popen([CONSOLE_STANDIN, self.table], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on (127\.0\.0\.1:\d+)", line)
        if not match:
            raise AssertionError("console-standin did not start: " + line)
        self.host = match.group(1)

    def set_rows(self, rows, delay_ms=0, reload=True):
        """rows: {domain: (state, sponsor, licence, name, home) or None for no filing}."""
        with open(self.table + ".new", "w", encoding="utf-8") as out:
            out.write(f"*\t{delay_ms}\n")
            for domain, row in rows.items():
                out.write(domain + "\t" + ("\t".join(row) if row else "-") + "\n")
        os.replace(self.table + ".new", self.table)
        if reload:
            self.process.send_signal(signal.SIGHUP)
            line = self.process.stdout.readline()
            if "read again" not in line:
                raise AssertionError("console-standin did not read its table: " + line)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


CHECKED_SITES = 175  # sites 1-175 are checked twice; 176-250 are added after, unchecked
CHANGED_IDS = [1, 2, 3, 106, 107]
MARKUP_NAME_ID = 126  # not filed: it keeps the name it was imported with
MARKUP_SPONSOR_ID = 14


def first_rows():
    """What the registry says at first, by the site's last digit: 0-5 filed, 6-7 no filing,
    8 under review, 9 another status."""
    rows = {}
    for i in range(1, CHECKED_SITES + 1):
        domain = f"site{i}.cn"
        kind = i % 10
        if kind <= 5:
            sponsor = MARKUP_SPONSOR if i == MARKUP_SPONSOR_ID else f"示例单位{i}"
            rows[domain] = ("已备案", sponsor, f"京ICP备{i:08d}号", f"站点{i}", f"www.{domain}")
        elif kind <= 7:
            rows[domain] = None
        elif kind == 8:
            rows[domain] = ("审核中", f"审核单位{i}", f"沪ICP备{i:08d}号", f"站点{i}", f"www.{domain}")
        else:
            rows[domain] = ("已注销", f"注销单位{i}", f"粤ICP备{i:08d}号", f"站点{i}", f"www.{domain}")
    return rows


def second_rows():
    """The second run: sites 1-3 lost their filing, 106 and 107 gained one."""
    rows = first_rows()
    for i in (1, 2, 3):
        rows[f"site{i}.cn"] = None
    for i in (106, 107):
        rows[f"site{i}.cn"] = ("已备案", f"新单位{i}", f"浙ICP备{i:08d}号", f"站点{i}", f"www.site{i}.cn")
    return rows


def counts_of(rows, unchecked):
    """The sites by state once rows were answered, as the API names the states."""
    names = {"已备案": "filed", "审核中": "under_review"}
    counts = {"filed": 0, "not_filed": 0, "under_review": 0, "other": 0, "unchecked": unchecked}
    for row in rows.values():
        counts["not_filed" if row is None else names.get(row[0], "other")] += 1
    return counts


def write_csv(path, sites):
    with open(path, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["网站名称", "网站地址URL"])
        writer.writerows(sites)


class World:
    """The site database and the stand-in; consoles are started on it with console()."""

    # What the list holds once made.
    TOTAL = 250
    COUNTS = counts_of(second_rows(), TOTAL - CHECKED_SITES)

    def __init__(self):
        for program in (KORVANE_CLI, CONSOLE_STANDIN, QQWRY):
            if not program or not os.path.exists(program):
                raise AssertionError(f"missing {program!r}: build korvane-cli, console-standin and QQWry.Dat first")
        self.folder = tempfile.mkdtemp(prefix="ardentia-browser-")
        self.db = os.path.join(self.folder, "SiteDB.dll")
        self.consoles = []
        self.standin = Standin(self.folder)
        run("init", self.db)
        checked = os.path.join(self.folder, "checked.csv")
        write_csv(checked, [(MARKUP_NAME if i == MARKUP_NAME_ID else f"站点{i}", f"http://www.site{i}.cn/")
                            for i in range(1, CHECKED_SITES + 1)])
        run("--db", self.db, "import", checked)
        self.check(first_rows())
        self.check(second_rows())
        unchecked = os.path.join(self.folder, "unchecked.csv")
        write_csv(unchecked, [(f"待查站点{i}", f"https://www.site{i}.cn/") for i in range(CHECKED_SITES + 1, World.TOTAL + 1)])
        run("--db", self.db, "import", unchecked)
        for name, password in PASSWORDS.items():
            run("--db", self.db, "user", "add", name, "--role", name, "--password-stdin", stdin=password + "\n")

    def check(self, rows):
        self.standin.set_rows(rows)
        run("--db", self.db, "--ipdb", QQWRY, "--registry", self.standin.host, "check", "--parallel", "4")

    def console(self, settings=None):
        console = Console(self, settings or {})
        self.consoles.append(console)
        return console

    def close(self):
        for console in self.consoles:
            console.stop()
        self.standin.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
        hosts = os.environ.get("ARDENTIA_HOSTS_FOLDER")
        if hosts:
            shutil.rmtree(hosts, ignore_errors=True)


class Console:
    """korvane-cli serve on 127.0.0.1 (a free port), with its own settings file."""

    def __init__(self, world, settings):
        self.config = tempfile.mkdtemp(prefix="config-", dir=world.folder)
        os.makedirs(os.path.join(self.config, "Ardentia"))
        values = {"registry_host": world.standin.host, **settings}
        self.settings_file = os.path.join(self.config, "Ardentia", "Ardentia.ini")
        with open(self.settings_file, "w", encoding="utf-8") as out:
            out.write("[General]\n")
            for key, value in values.items():
                out.write(f"{key}={value}\n")
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, HOME=self.config)
        # Its output goes to a file: a pipe nobody reads could fill and hold the server up.
        self.log = os.path.join(self.config, "serve.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                [KORVANE_CLI, "--db", world.db, "--ipdb", QQWRY, "serve", "--listen", "127.0.0.1:0"],
                stdout=log, stderr=subprocess.STDOUT, text=True, env=self.env)
        deadline = time.monotonic() + 30
        match = None
        while not match and self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
            with open(self.log, encoding="utf-8", errors="replace") as log:
                match = re.search(r"http://127\.0\.0\.1:(\d+)/", log.read())
        if not match:
            self.stop()
            with open(self.log, encoding="utf-8", errors="replace") as log:
                raise AssertionError("korvane-cli serve did not start: " + log.read())
        self.base = f"http://127.0.0.1:{match.group(1)}"

    def settings_text(self):
        with open(self.settings_file, encoding="utf-8") as file:
            return file.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Relay:
    """A TCP relay on 127.0.0.1 in front of a console, as a reverse proxy stands in front of one
    (the console's web_public_url names it). cut() breaks every connection and refuses new ones
    until mend(): a browser's lost connection, made on purpose."""

    def __init__(self):
        import socket
        import threading
        self._socket = socket
        self._threading = threading
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.base = f"http://127.0.0.1:{self.port}"
        self.target = None
        self.broken = False
        self.lock = threading.Lock()
        self.open = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if self.broken or self.target is None:
                    client.close()
                    continue
            try:
                server = self._socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.open += [client, server]
            for a, b in ((client, server), (server, client)):
                self._threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    def _pump(self, source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(self._socket.SHUT_RDWR)
            except OSError:
                pass
        source.close()
        with self.lock:
            if source in self.open:
                self.open.remove(source)

    def cut(self):
        with self.lock:
            self.broken = True
            ends, self.open = self.open, []
        for end in ends:
            try:
                end.shutdown(self._socket.SHUT_RDWR)
                end.close()
            except OSError:
                pass

    def mend(self):
        with self.lock:
            self.broken = False

    def close(self):
        self.cut()
        self.listener.close()
