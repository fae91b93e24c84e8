#!/usr/bin/env bash
# Fails when an include points the wrong way: a subsystem reaching into app/, a logic file or a
# fuzz target reaching for Qt, the shared widget helpers reaching into a subsystem, or the sort
# reaching past core.
set -u
cd "$(dirname "$0")/.."
status=0
report() { echo "$1"; status=1; }

sources() { find "$@" -name '*.h' -o -name '*.cpp'; }

for f in $(sources core settings search sort browser files cleaner about ui fuzz); do
    grep -Hn '#include "app/' "$f" && report "$f: includes app/"
done
logic=$(sources core settings search sort files cleaner fuzz | grep -v -E '^(files/tform3|cleaner/tdelform)\.')
for f in $logic; do
    grep -Hn -E '#include <Q|#include <qt' "$f" && report "$f: logic includes Qt"
done
for f in $(sources ui); do
    grep -Hn -E '#include "(search|browser|files|cleaner|about|settings)/' "$f" && report "$f: ui includes a subsystem"
done
for f in $(sources sort); do
    grep -Hn -E '#include "' "$f" | grep -v -E '#include "(core|sort)/' && report "$f: sort includes more than core"
done
for f in $(sources core); do
    grep -Hn -E '#include "' "$f" | grep -v -E '#include "core/' && report "$f: core includes another folder"
done
exit $status
