#!/usr/bin/env bash
# Runs one fuzz target (fuzz/NAME.cpp) for a while, then merges what it found that reaches
# further into fuzz/corpus/NAME. One fuzzer at a time, at low priority: the machine is shared.
#   bash tools/fuzz.sh NAME [SECONDS]          default 600 seconds
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:?usage: bash tools/fuzz.sh NAME [SECONDS]}"
seconds="${2:-600}"
build="${QUEMBRY_FUZZ_BUILD_DIR:-build-fuzz}"

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DQUEMBRY_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
nice -n 10 cmake --build "$build" --target "fuzz_$name" --parallel 2

dict="$PWD/fuzz/dict"
case "$name" in
settings) options=(-dict="$dict/settings.dict" -max_len=1024) ;;
profile) options=(-dict="$dict/profile.dict" -max_len=8192) ;;
linkextract | resultpage) options=(-dict="$dict/links.dict" -max_len=4096) ;;
merge) options=(-max_len=8192) ;;
queryurl) options=(-max_len=512) ;;
*) options=(-max_len=4096) ;;
esac

fuzzer="$PWD/$build/fuzz/fuzz_$name"
corpus="$PWD/fuzz/corpus/$name"
work="$PWD/$build/fuzz-work/$name"
# Inputs go through files: keep them in memory where the system allows.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
rm -rf "$work"
mkdir -p "$work/found"
# New inputs go to the work folder; the corpus in the repository changes only by the merge.
(cd "$work" && nice -n 10 "$fuzzer" -jobs=1 -workers=1 -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/" "${options[@]}" "$work/found" "$corpus") || status=$?
cat "$work/fuzz-0.log" | tail -n 30
if [ "${status:-0}" -ne 0 ] || ls "$work"/crash-* "$work"/timeout-* "$work"/oom-* >/dev/null 2>&1; then
    echo "fuzz_$name found a problem: see $work" >&2
    exit 1
fi
# Of the inputs that reach new code (no hit counts) a small set covering it all is kept, so a
# corpus stays a few dozen files.
nice -n 10 "$fuzzer" -set_cover_merge=1 -use_counters=0 "${options[@]}" "$corpus" "$work/found" 2>&1 | tail -n 1
