#!/usr/bin/env bash
# Builds the merge benchmark and runs it: our merge against GNU sort on the same generated data,
# both under the same CPU affinity (taskset) for 1, 2, 4, 8 and all cores.
#   bench/run-merge-bench.sh [DATA_DIR] [extra options: --lines N --files K --runs R --memory SIZE
#                            --cores LIST --goal RATIO --max-rss MB]
# The goals we hold (ratios at 2 cores and at all cores):
#   bench/run-merge-bench.sh /tmp/quembry-merge-bench --goal 0.35
#   bench/run-merge-bench.sh /tmp/quembry-merge-bench-10m --lines 10000000 --goal 0.35
#   bench/run-merge-bench.sh /tmp/quembry-merge-bench-10m --lines 10000000 --memory 256M --goal 0.4 --max-rss 400
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-merge}
data=${1:-/tmp/quembry-merge-bench}
shift || true

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEMBRY_WERROR=ON
fi
ninja -C "$build" -j2 quembry_merge_bench
command -v taskset >/dev/null || { echo "taskset (util-linux) is needed"; exit 2; }

exec "$build/bench/quembry_merge_bench" --data "$data" "$@"
