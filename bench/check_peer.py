#!/usr/bin/env python3
"""A plain peer of `korvane-cli check` at parallel 1, for comparing whole-process times.

Does the same work in the most direct way: every site of the list in id order, its registrable
domain posted to the registry's query page (HTTP/1.0, a new connection each), the result row cut
out of the GBK page, the site's own host resolved, the record updated; the updates committed a
quarter of a second apart, as the program groups them.

    check_peer.py SITEDB REGISTRY_HOST:PORT

How the share of the peer's time is measured: a site database of the 1,000 sites
http://www.siteN.com/ (korvane-cli init, then import), the registry-standin program on a fixed
port, and both programs run where names come from a private hosts file that lists siteN.com and
www.siteN.com (as root: unshare -m, bind-mounting the file over /etc/hosts and an nsswitch.conf
whose hosts line is "files"), so that no name query leaves the machine. Each run starts from a
fresh copy of the database; the two programs are run in turn, several pairs after a warm-up, and
the ratio of their wall times is taken pair by pair (the median quoted):

    korvane-cli --db COPY --ipdb QQWry.Dat --registry 127.0.0.1:PORT check --parallel 1 >/dev/null
    python3 bench/check_peer.py COPY 127.0.0.1:PORT
"""
import http.client
import socket
import sqlite3
import sys
import time
from urllib.parse import urlsplit

ROW = "onMouseOver=\"OnTrMouseOver(this)\"".encode("gbk")
LEFT = b'<td align="left">'
CENTRE = b'<td align="center">'
END = b"</td>"


def host_of(address):
    address = address.strip()
    if "://" not in address:
        address = "http://" + address
    return (urlsplit(address).hostname or "").rstrip(".")


def domain_of(host):
    labels = host.split(".")
    return ".".join(labels[-2:]) if len(labels) >= 2 else ""


def cells_of(page):
    at = page.find(ROW)
    if at < 0:
        return None
    rest = page[at:]
    cells = []
    for tag in (LEFT, LEFT, LEFT, LEFT, CENTRE):
        start = rest.find(tag, 0 if tag is LEFT else rest.find(END) + len(END))
        if start < 0:
            return None
        start += len(tag)
        end = rest.find(END, start)
        cells.append(rest[start:end].decode("gbk", "replace"))
        rest = rest[end + len(END):]
    return cells


def main():
    database, registry = sys.argv[1], sys.argv[2]
    host, port = registry.rsplit(":", 1)
    db = sqlite3.connect(database)
    sites = db.execute("select id, sitedesc from siteinfo order by id").fetchall()
    last_commit = time.monotonic()
    for site_id, address in sites:
        name = host_of(address or "")
        domain = domain_of(name)
        if not domain:
            continue
        connection = http.client.HTTPConnection(host, int(port), timeout=10)
        connection._http_vsn, connection._http_vsn_str = 10, "HTTP/1.0"
        try:
            connection.request("POST", "/chaxun/ggcx_ok.jsp", body=b"cxfs=1&ym=" + domain.encode(),
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
            answer = connection.getresponse()
            page = answer.read()
            if answer.status != 200:
                continue
        except OSError:
            continue
        finally:
            connection.close()
        try:
            ip = socket.gethostbyname(name)
        except OSError:
            ip = ""
        now = time.strftime("%Y-%m-%d %H:%M:%S")
        cells = cells_of(page)
        if cells is None:
            db.execute("update siteinfo set state='已经检查', checkdate=?, is_register='未备案', "
                       "siteIP=? where id=?", (now, ip, site_id))
        else:
            db.execute("update siteinfo set state='已经检查', checkdate=?, sponsor=?, licence_no=?, "
                       "sitename_ba=?, siteurl_ba=?, is_register=?, siteIP=?, siteurl=? where id=?",
                       (now, *cells, ip, domain, site_id))
        if time.monotonic() - last_commit >= 0.25:
            db.commit()
            last_commit = time.monotonic()
    db.commit()


if __name__ == "__main__":
    main()
