#!/usr/bin/env python3
"""Derives the rows, next-page and block verdicts of the saved engine pages from the profile
rules, without the program: a plain HTML parse of each page as served from 127.0.0.1.

    python3 derive.py ../../../../../shared/serp-pages   (writes NAME.tsv beside this script)

Each .tsv holds "next<TAB>0|1", "block<TAB>0|1", then one "target<TAB>title" line per row, in page
order, repeats (letter case ignored) dropped. Titles are the heading's or the link's text with
white space runs made one space, as a browser's innerText gives for these inline texts."""

import base64
import os
import re
import sys
import urllib.parse
from html.parser import HTMLParser

PAGE_URL = "http://127.0.0.1/search?q=x&start=0"
SORRY_URL = "http://127.0.0.1/sorry/index?continue=x"
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"}

GOOGLE_OWN = [r"(^|\.)google(\.[a-z]{2,3}){1,2}$", r"(^|\.)googleusercontent\.com$", r"(^|\.)gstatic\.com$",
              r"(^|\.)googleapis\.com$", r"(^|\.)googleadservices\.com$", r"(^|\.)doubleclick\.net$"]
BING_OWN = [r"(^|\.)bing\.(com|net|cn)$"]


class Element:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, attrs, parent, []

    def classes(self):
        return (self.attrs.get("class") or "").split()

    def text(self):
        out = []
        for c in self.children:
            out.append(c if isinstance(c, str) else c.text())
        return "".join(out)

    def walk(self):
        yield self
        for c in self.children:
            if not isinstance(c, str):
                yield from c.walk()

    def ancestors(self):
        p = self.parent
        while p is not None:
            yield p
            p = p.parent


class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Element("#root", {}, None)
        self.cur = self.root
        self.raw = 0

    def handle_starttag(self, tag, attrs):
        el = Element(tag, {k: (v or "") for k, v in attrs}, self.cur)
        self.cur.children.append(el)
        if tag not in VOID:
            self.cur = el

    def handle_endtag(self, tag):
        node = self.cur
        while node is not None and node.tag != tag:
            node = node.parent
        if node is not None and node.parent is not None:
            self.cur = node.parent

    def handle_data(self, data):
        if self.cur.tag not in ("script", "style", "noscript", "template", "title"):
            self.cur.children.append(data)


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


# The engines' suggested searches: the links inside these blocks, in page order.
RELATED = {
    # Baidu's 相关搜索 and 大家还在搜
    "baidu": lambda e: e.tag == "div" and (e.attrs.get("id") in ("rs", "rs_new")
                                           or e.attrs.get("tpl") in ("recommend_list", "recommend_list_san")),
    # Sogou's 相关推荐, under the results and in the hint box
    "sogou": lambda e: (e.tag == "p" and "sa-pc-flex-up-hint" in e.classes()) or e.attrs.get("id") == "hint_container",
    # 360's 相关搜索 table
    "so360": lambda e: "rs-table" in e.classes() and any(a.attrs.get("id") == "rs" for a in e.ancestors()),
    "google": lambda e: e.tag == "div" and "AJLUJb" in e.classes(),
    "bing": lambda e: "b_rs" in e.classes(),
}
RELATED["bingcn"] = RELATED["bing"]


def related(tree, profile):
    """The suggested searches of the page, each once, in page order."""
    inside, out = RELATED[profile], []
    for a in tree.root.walk():
        if a.tag == "a" and any(inside(e) for e in a.ancestors()):
            text = squeeze(a.text())
            if text and text not in out:
                out.append(text)
    return out


def write_related(here, name, suggestions):
    """NAME.related beside the rows: one suggestion a line; none for a page without them."""
    path = os.path.join(here, name[:-5] + ".related")
    if not suggestions:
        if os.path.exists(path):
            os.remove(path)
        return
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("".join(s + "\n" for s in suggestions))


def own(host, patterns):
    return any(re.search(p, host, re.I) for p in patterns)


def target_of(href, page_host, own_patterns, redirects):
    url = urllib.parse.urlsplit(href)
    if url.scheme not in ("http", "https"):
        return None
    target = href
    if url.hostname == page_host or own(url.hostname or "", own_patterns):
        for path, param, prefix, b64 in redirects:
            if url.path != path:
                continue
            values = [v for k, v in (f.partition("=")[::2] for f in url.query.split("&")) if k == param]
            if not values or not values[0].startswith(prefix):
                continue
            payload = values[0][len(prefix):]
            if b64:
                raw = urllib.parse.unquote_to_bytes(payload)
                decoded = base64.urlsafe_b64decode(raw + b"=" * (-len(raw) % 4)).decode("utf-8", "replace")
            else:
                decoded = urllib.parse.unquote_plus(payload)
            if decoded:
                target = decoded
                break
    target = target.split("#:~:text=")[0]
    t = urllib.parse.urlsplit(target)
    if t.scheme not in ("http", "https") or t.hostname == page_host or own(t.hostname or "", own_patterns):
        return None
    return target


def derive(path, profile, page_url):
    tree = Tree()
    tree.feed(open(path, encoding="utf-8", errors="replace").read())
    base = urllib.parse.urlsplit(page_url)
    links = [e for e in tree.root.walk() if e.tag in ("a", "area") and "href" in e.attrs]
    rows, seen = [], set()

    def add(href_attr, title, own_patterns, redirects):
        href = urllib.parse.urljoin(page_url, href_attr.strip())
        target = target_of(href, base.hostname, own_patterns, redirects)
        if target is None:
            return
        key = target.casefold()
        if key not in seen:
            seen.add(key)
            rows.append((target, squeeze(title)))

    if profile == "google":
        for a in links:
            if a.tag != "a":
                continue
            heading = next((e for e in a.walk() if e.tag == "h3"), None)
            href = a.attrs["href"]
            if heading is not None:
                add(href, heading.text(), GOOGLE_OWN, [("/url", "q", "", False)])
            elif href.startswith("/url?q=") or "/url?q=" in href:
                add(href, a.text(), GOOGLE_OWN, [("/url", "q", "", False)])
        texts = "下一页" in squeeze(tree.root.text())
        pnnext = any(e.attrs.get("id") == "pnnext" for e in links if e.tag == "a")
        offset_links = False
        for a in links:
            u = urllib.parse.urlsplit(urllib.parse.urljoin(page_url, a.attrs["href"].strip()))
            if u.path == "/search" and (u.hostname == base.hostname or own(u.hostname or "", GOOGLE_OWN)):
                start = urllib.parse.parse_qs(u.query).get("start", [""])[0]
                if start.isdigit() and int(start) > 0:
                    offset_links = True
        nxt = texts or pnnext or offset_links
        block = base.path.startswith("/sorry/") or any(
            (e.tag == "form" and e.attrs.get("id") == "captcha-form") or e.attrs.get("id") == "recaptcha"
            or (e.tag == "div" and "g-recaptcha" in e.classes()) for e in tree.root.walk())
    else:
        for a in links:
            if a.tag != "a":
                continue
            anc = list(a.ancestors())
            h2 = next((i for i, e in enumerate(anc) if e.tag == "h2"), None)
            if h2 is not None and any(e.tag == "li" and "b_algo" in e.classes() for e in anc[h2 + 1:]):
                add(a.attrs["href"], a.text(), BING_OWN, [("/ck/a", "u", "a1", True)])
        nxt = "下一页" in squeeze(tree.root.text()) or any(
            e.tag == "a" and "sb_pagN" in e.classes() for e in tree.root.walk())
        block = base.path.startswith("/sorry/") or any(
            e.attrs.get("id") == "turnstile-widget" or (e.tag == "div" and "captcha" in e.classes())
            or e.attrs.get("id") == "b_captcha" for e in tree.root.walk())
    return nxt, block, rows


def main():
    pages = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sorted(os.listdir(pages)):
        if not name.endswith(".html"):
            continue
        profile = "bing" if name.startswith("bing") else "google"
        page_url = SORRY_URL if "sorry" in name else PAGE_URL
        nxt, block, rows = derive(os.path.join(pages, name), profile, page_url)
        tree = Tree()
        tree.feed(open(os.path.join(pages, name), encoding="utf-8", errors="replace").read())
        write_related(here, name, related(tree, profile))
        with open(os.path.join(here, name[:-5] + ".tsv"), "w", encoding="utf-8", newline="\n") as out:
            out.write("next\t%d\nblock\t%d\n" % (nxt, block))
            for target, title in rows:
                out.write("%s\t%s\n" % (target, title))


if __name__ == "__main__":
    main()
