#!/usr/bin/env bash
# Builds the merge benchmark and runs it: our merge against GNU sort on the same generated data.
#   bench/run-merge-bench.sh [DATA_DIR] [extra options: --lines N --files K --runs R --memory SIZE
#                            --no-locale-sort --goal RATIO --memory-goal RATIO --max-rss MB]
# Examples of the goals we hold:
#   bench/run-merge-bench.sh /tmp/quembry-merge-bench --runs 3 --goal 0.45
#   bench/run-merge-bench.sh /tmp/quembry-merge-bench-10m --lines 10000000 --runs 3 --memory 256M \
#       --no-locale-sort --goal 0.35 --memory-goal 0.5 --max-rss 400
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-merge}
data=${1:-/tmp/quembry-merge-bench}
shift || true

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEMBRY_WERROR=ON
fi
ninja -C "$build" -j2 quembry_merge_bench

# sort under a Chinese locale needs that locale; make it only when the locales package is there.
if ! locale -a 2>/dev/null | grep -qiE '^zh_CN\.utf-?8$'; then
    if dpkg -s locales >/dev/null 2>&1 && [ -e /usr/share/i18n/locales/zh_CN ]; then
        echo "zh_CN.UTF-8 is missing: generating it with localedef"
        localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 || echo "could not generate zh_CN.UTF-8 (not root?)"
    else
        echo "zh_CN.UTF-8 is unavailable and the locales package is missing: that comparison is skipped"
    fi
fi

exec "$build/bench/quembry_merge_bench" --data "$data" "$@"
