#!/usr/bin/env python3
"""Derives the rows, next-page and block verdicts of the saved pages of Baidu, Sogou, 360 and
Bing China from the engines' rules, without the program: a plain HTML parse of each page as
served from 127.0.0.1 under the engine's search path.

    python3 derive.py ../../../../../shared/serp-pages-cn   (writes NAME.tsv beside this script)

Each .tsv holds "next<TAB>0|1", "block<TAB>0|1", then one "target<TAB>title" line per row in page
order, repeats (letter case ignored) dropped; a row whose address is only the engine's redirect
ends in "<TAB>redirect". The rules:
- Baidu: each div.result.c-container (not the result-op cards); its title is the text of the
  first link inside an h3; its address the container's mu attribute, else that link's address.
- Sogou: each div.vrwrap or div.rb with an h3 link; its address the data-url of its div.r-sech,
  else its own data-url, else the link's address.
- 360: each li.res-list with an h3 link; its address the link's data-mdurl, else its address.
- Bing China: the link inside the h2 of each li.b_algo, a "/ck/a" redirect decoded.
An address on the engine's own sites (baidu.com, sogou.com, so.com and 360.cn, bing.com) is no
row; the engine's "/link" redirect on its own host is a row still to be asked."""

import base64
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serp"))
from derive import Tree, related, squeeze, own, write_related  # noqa: E402

ENGINES = {
    # file prefix: profile, page address, own hosts
    "baidu": ("baidu", "http://127.0.0.1/s?wd=x&pn=0&rn=50&ie=utf-8", [r"(^|\.)baidu\.com$"]),
    "sogou": ("sogou", "http://127.0.0.1/web?query=x&page=1&ie=utf8", [r"(^|\.)sogou\.com$"]),
    "so360": ("so360", "http://127.0.0.1/s?q=x&pn=1", [r"(^|\.)so\.com$", r"(^|\.)360\.cn$"]),
    "bingcn": ("bingcn", "http://127.0.0.1/search?q=x&first=1&ensearch=0", [r"(^|\.)bing\.(com|net|cn)$"]),
    "bing-ck": ("bing", "http://127.0.0.1/search?q=x&first=1", [r"(^|\.)bing\.(com|net|cn)$"]),
}


def first(element, test):
    return next((e for e in element.walk() if e is not element and test(e)), None)


def h3_link(element):
    for h3 in (e for e in element.walk() if e.tag == "h3"):
        link = first(h3, lambda e: e.tag == "a")
        if link is not None:
            return link
    return None


def web(url):
    return urllib.parse.urlsplit(url).scheme in ("http", "https")


def address(page_url, page_host, own_hosts, candidates):
    """The row's address from its candidates, or None; the second value says it is a redirect."""
    for candidate in candidates:
        if not candidate or not candidate.strip():
            continue
        url = urllib.parse.urljoin(page_url, candidate.strip())
        if not web(url):
            continue
        parts = urllib.parse.urlsplit(url)
        host = parts.hostname or ""
        if host == page_host or own(host, own_hosts):
            if parts.path == "/link":
                return url, True
            if parts.path == "/ck/a":
                u = urllib.parse.parse_qs(parts.query).get("u", [""])[0]
                if u.startswith("a1"):
                    raw = u[2:].encode()
                    target = base64.urlsafe_b64decode(raw + b"=" * (-len(raw) % 4)).decode("utf-8", "replace")
                    t = urllib.parse.urlsplit(target)
                    if web(target) and t.hostname != page_host and not own(t.hostname or "", own_hosts):
                        return target, False
            return None, False
        return url, False
    return None, False


def derive(path, prefix):
    profile, page_url, own_hosts = ENGINES[prefix]
    tree = Tree()
    tree.feed(open(path, encoding="utf-8", errors="replace").read())
    base = urllib.parse.urlsplit(page_url)
    everything = list(tree.root.walk())
    rows, seen = [], set()

    def add(candidates, title):
        target, redirect = address(page_url, base.hostname, own_hosts, candidates)
        if target is None:
            return
        key = target.casefold()
        if key not in seen:
            seen.add(key)
            rows.append((target, squeeze(title), redirect))

    if profile == "baidu":
        for e in everything:
            if e.tag == "div" and "result" in e.classes() and "c-container" in e.classes():
                link = h3_link(e)
                if link is not None:
                    add([e.attrs.get("mu", ""), link.attrs.get("href", "")], link.text())
        nxt = False
        for a in everything:
            if a.tag == "a" and "href" in a.attrs:
                u = urllib.parse.urlsplit(urllib.parse.urljoin(page_url, a.attrs["href"].strip()))
                pn = urllib.parse.parse_qs(u.query).get("pn", [""])[0]
                if u.path == "/s" and (u.hostname == base.hostname or own(u.hostname or "", own_hosts)) \
                        and pn.isdigit() and int(pn) > 0:
                    nxt = True
        block = base.path.startswith("/static/captcha/")
    elif profile == "sogou":
        for e in everything:
            if e.tag == "div" and ("vrwrap" in e.classes() or "rb" in e.classes()):
                link = h3_link(e)
                if link is None:
                    continue
                sech = first(e, lambda x: x.tag == "div" and "r-sech" in x.classes())
                add([sech.attrs.get("data-url", "") if sech is not None else "", e.attrs.get("data-url", ""),
                     link.attrs.get("href", "")], link.text())
        nxt = any(e.tag == "a" and e.attrs.get("id") == "sogou_next" for e in everything)
        block = base.path.startswith("/antispider/") or any(
            e.tag == "form" and e.attrs.get("id") == "seccodeForm" for e in everything)
    elif profile == "so360":
        for e in everything:
            if e.tag == "li" and "res-list" in e.classes():
                link = h3_link(e)
                if link is not None:
                    add([link.attrs.get("data-mdurl", ""), link.attrs.get("href", "")], link.text())
        nxt = any(e.tag == "a" and e.attrs.get("id") == "snext" for e in everything)
        block = False
    else:
        for a in everything:
            if a.tag != "a" or "href" not in a.attrs:
                continue
            anc = list(a.ancestors())
            h2 = next((i for i, e in enumerate(anc) if e.tag == "h2"), None)
            if h2 is not None and any(e.tag == "li" and "b_algo" in e.classes() for e in anc[h2 + 1:]):
                add([a.attrs["href"]], a.text())
        nxt = "下一页" in squeeze(tree.root.text()) or any(
            e.tag == "a" and "sb_pagN" in e.classes() for e in everything)
        block = base.path.startswith("/sorry/") or any(
            e.attrs.get("id") == "turnstile-widget" or (e.tag == "div" and "captcha" in e.classes())
            or e.attrs.get("id") == "b_captcha" for e in everything)
    title = re.search(r"<title[^>]*>(.*?)</title>", open(path, encoding="utf-8", errors="replace").read(), re.S)
    title = title.group(1) if title else ""
    block = block or (profile == "baidu" and "百度安全验证" in title) or (profile == "so360" and "访问异常页面" in title)
    return nxt, block, rows


def main():
    pages = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sorted(os.listdir(pages)):
        if not name.endswith(".html"):
            continue
        prefix = next(p for p in sorted(ENGINES, key=len, reverse=True) if name.startswith(p))
        nxt, block, rows = derive(os.path.join(pages, name), prefix)
        tree = Tree()
        tree.feed(open(os.path.join(pages, name), encoding="utf-8", errors="replace").read())
        write_related(here, name, related(tree, ENGINES[prefix][0]))
        with open(os.path.join(here, name[:-5] + ".tsv"), "w", encoding="utf-8", newline="\n") as out:
            out.write("next\t%d\nblock\t%d\n" % (nxt, block))
            for target, title, redirect in rows:
                out.write("%s\t%s%s\n" % (target, title, "\tredirect" if redirect else ""))


if __name__ == "__main__":
    main()
