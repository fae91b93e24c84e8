#!/usr/bin/env bash
# Pages per interval of `quembry harvest --workers N` against the demo engine through four local
# tinyproxy instances, and each worker's peak memory.
#   bench/run-workers-bench.sh [--build DIR] [--keywords 40] [--pages 5] [--workers "1 2 4"]
# Each run searches KEYWORDS x PAGES pages at an interval of 1 s; the limit of one worker is one
# page an interval, so N workers can at best reach N. The ratio is to one worker's figure.
set -euo pipefail

build=build
keywords=40
pages=5
counts="1 2 4"
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --keywords) keywords="$2"; shift 2 ;;
    --pages) pages="$2"; shift 2 ;;
    --workers) counts="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
command -v tinyproxy >/dev/null || { echo "tinyproxy is not installed (apt-get install tinyproxy-bin)" >&2; exit 2; }

work=$(mktemp -d /tmp/quembry-workers-bench.XXXXXX)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

"$build/tools/quembry-demo-engine" --form baidu --port 0 --proxy-port 0 --pages "$pages" --results 10 \
    >"$work/engine.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "proxy listening" "$work/engine.out" && break; sleep 0.1; done
upstream=$(sed -n 's/^proxy listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/engine.out")

: >"$work/proxies.txt"
for i in 1 2 3 4; do
    port=$(free_port)
    printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nMaxClients 100\nLogLevel Critical\nLogFile "%s"\nUpstream http 127.0.0.1:%s\n' \
        "$port" "$work/proxy$i.log" "$upstream" >"$work/proxy$i.conf"
    tinyproxy -d -c "$work/proxy$i.conf" >/dev/null 2>&1 &
    pids+=($!)
    echo "http://127.0.0.1:$port" >>"$work/proxies.txt"
done
sleep 0.5

: >"$work/kw.txt"
for k in $(seq "$keywords"); do printf 'keyword %s\r\n' "$k" >>"$work/kw.txt"; done
total=$((keywords * (pages + 1))) # Baidu's last page is asked once more and repeats

echo "cores: $(nproc)   keywords: $keywords x $pages pages (+1 repeated)   interval: 1 s   load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %10s %10s %16s %10s  %s\n' workers pages seconds pages/interval ratio "peak RSS of each worker (MB)"
base=""
for n in $counts; do
    dir="$work/run$n"
    mkdir -p "$dir"
    start=$(date +%s.%N)
    QUEMBRY_REPORT_MEMORY=1 "$build/app/quembry" harvest "$work/kw.txt" --app-dir "$dir" --engine baidu \
        --search-host http://www.baidu.com --interval 1 --from 0 --workers "$n" --proxy-list "$work/proxies.txt" \
        --out "$dir/rows.txt" 2>"$dir/err.txt" || { echo "run with $n workers failed:" >&2; tail "$dir/err.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    seconds=$(python3 -c "print($end - $start)")
    rate=$(python3 -c "print($total / $seconds)")
    [ -n "$base" ] || base=$rate
    ratio=$(python3 -c "print($rate / $base)")
    peaks=$(sed -n 's/^工作进程 \([0-9]*\) 内存峰值 \([0-9]*\) kB$/\2/p' "$dir/err.txt" |
        awk '{ printf "%s%.0f", (NR > 1 ? " " : ""), $1 / 1024 }')
    rows=$(wc -l <"$dir/rows.txt")
    printf '%-8s %10s %10.1f %16.3f %10.2f  %s   (%s rows)\n' "$n" "$total" "$seconds" "$rate" "$ratio" "$peaks" "$rows"
done
