#!/usr/bin/env bash
# Installs the build into a scratch folder and checks what a desktop finds there: the menu entry,
# the AppStream metainfo, the icon files and the manual pages, each with its validator where that
# is installed. Exits 77 (a skip) when no validator is.
#   check-dist.sh BUILD_DIR ICON_SIZE...
set -u
build="$1"
shift
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
status=0
validators=0
fail() { echo "FAIL: $1"; status=1; }

cmake --install "$build" --prefix "$stage/usr" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
share="$stage/usr/share"
desktop="$share/applications/quembry.desktop"
metainfo="$share/metainfo/example.quembry.quembry.metainfo.xml"

for f in "$stage/usr/bin/quembry" "$stage/usr/bin/quembry-demo-engine"; do
    [ -x "$f" ] || fail "$f is not installed"
done
for size in "$@"; do
    [ -s "$share/icons/hicolor/${size}x${size}/apps/quembry.png" ] || fail "no ${size}x${size} icon"
done
grep -qx 'Icon=quembry' "$desktop" || fail "the menu entry names another icon"
grep -qx 'Exec=quembry' "$desktop" || fail "the menu entry starts another program"
grep -q '<launchable type="desktop-id">quembry.desktop</launchable>' "$metainfo" ||
    fail "the metainfo names another menu entry"

if command -v desktop-file-validate >/dev/null; then
    validators=$((validators + 1))
    out="$(desktop-file-validate "$desktop" 2>&1)" || status=1
    [ -n "$out" ] && echo "$out"
    # Hints are advice (the entry is in two main categories on purpose); warnings are not.
    echo "$out" | grep -E ': (error|warning):' >/dev/null && fail "desktop-file-validate"
else
    echo "skipped: desktop-file-validate is not installed (Debian package desktop-file-utils)"
fi

if command -v appstreamcli >/dev/null; then
    validators=$((validators + 1))
    # validate-tree also checks that the launchable entry and the icon are installed beside it.
    appstreamcli validate-tree --no-net "$stage" || fail "appstreamcli validate-tree"
else
    echo "skipped: appstreamcli is not installed (Debian package appstream)"
fi

if command -v man >/dev/null; then
    validators=$((validators + 1))
    for page in "$share"/man/man1/quembry.1.gz "$share"/man/man1/quembry-demo-engine.1.gz; do
        [ -s "$page" ] || { fail "$page is not installed"; continue; }
        # What lintian runs: any groff warning is a fault in the page.
        warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
        [ -z "$warnings" ] || fail "$page: $warnings"
    done
else
    echo "skipped: man is not installed (Debian package man-db)"
fi

[ "$validators" -eq 0 ] && [ "$status" -eq 0 ] && exit 77
exit $status
