#!/usr/bin/env bash
# Runs the benchmarks behind the performance targets, each several times, and prints every target's
# ratio as min/median/max over the runs with the load average at the start of each run:
#
#   trell     TrellDeliveryBench's latencies: routed p50 over direct p50 at 10 and 50 sessions, on
#             the machine as it is and under the benchmark's own CPU hogs (flatness: loaded routed
#             p50 at 50 over 10); the plain relay's p50 over direct (the floor of any router) and
#             the trell's CPU time per message
#   usage     UsageScanBench on the default corpus: cold scan on one thread and on all cores over
#             ccusage's, the warm rescan over ccusage's, and the restart from a million cached
#             records (seconds and peak memory)
#   shapes    UsageScanBench's cold scans on the many-small and the few-huge corpus shapes
#   pack      SessionPackageBench: packing a git project over tar -czf at 64 and 512 MiB
#   idle      fsync calls of the headless service per 15-s tick (one run of two ticks)
#
#   tools/bench-targets.sh [BUILD_DIR]      (default: build, configured and built beforehand; strace
#                                           and python3 from tools/setup.sh)
#   RUNS=3 ITEMS="trell usage shapes pack idle" tools/bench-targets.sh
#
# Corpora are written one at a time into a private temporary folder and removed after their runs
# (and on any exit); the largest is about 4.1 GB, and a corpus the disk cannot take is skipped. A
# benchmark that fails leaves its rows out. About 8 minutes at a load of 15-23.

set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${RUNS:-3}"
items="${ITEMS:-trell usage shapes pack idle}"

for program in bench/bench_TrellDeliveryBench bench/bench_UsageScanBench bench/bench_SessionPackageBench \
    tools/usage-corpus/usage-corpus src/app/Veltrane; do
    if [ ! -x "$build/$program" ]; then
        echo "bench-targets: $build/$program is missing; build the tree first" >&2
        exit 2
    fi
done
if [ ! -x "$here/ccusage/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage" ]; then
    echo "bench-targets: ccusage is not installed; run tools/setup.sh" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-targets-XXXXXX")"
chmod 700 "$work"
service=""
cleanup() {
    if [ -n "$service" ]; then
        kill "$service" 2>/dev/null || true
        wait "$service" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/results"
started=$(date +%s)

load() { cut -d' ' -f1 /proc/loadavg; }

# Runs one benchmark program once: $1 the result's name, then the program and its arguments.
bench() {
    local name="$1"
    shift
    local out="$work/results/$name.json"
    load >"$work/results/$name.load"
    if ! "$@" --benchmark_format=console --benchmark_out="$out" --benchmark_out_format=json \
        >"$work/results/$name.log" 2>&1; then
        echo "bench-targets: $name failed; its output ends:" >&2
        tail -n 20 "$work/results/$name.log" >&2
        return 1
    fi
}

# Writes a corpus of the shape `$1` into $work/corpus, if the disk can take it.
corpus() {
    local need_kb=$2
    local free_kb
    free_kb=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
    if [ "$free_kb" -lt $((need_kb + 1024 * 1024)) ]; then
        echo "bench-targets: the $1 corpus skipped: it needs $((need_kb / 1024)) MiB free and 1 GiB to spare" >&2
        return 1
    fi
    rm -rf "$work/corpus"
    "$build/tools/usage-corpus/usage-corpus" --out "$work/corpus" --shape "$1" >/dev/null
}

for item in $items; do
    case "$item" in
    trell)
        echo "== trell ($runs runs)"
        for run in $(seq "$runs"); do
            bench "trell-$run" "$build/bench/bench_TrellDeliveryBench" --benchmark_filter='Latency' || true
        done
        ;;
    usage)
        echo "== usage scan, default corpus ($runs runs)"
        corpus default $((4200 * 1024)) || continue
        for run in $(seq "$runs"); do
            AMBERVALE_USAGE_CORPUS="$work/corpus" bench "usage-$run" "$build/bench/bench_UsageScanBench" \
                --benchmark_filter='Ccusage|ColdScan|WarmScan|Restart' || true
        done
        rm -rf "$work/corpus"
        ;;
    shapes)
        for shape in many-small few-huge; do
            echo "== usage scan, $shape corpus ($runs runs)"
            corpus "$shape" $((3100 * 1024)) || continue
            for run in $(seq "$runs"); do
                AMBERVALE_USAGE_CORPUS="$work/corpus" bench "$shape-$run" "$build/bench/bench_UsageScanBench" \
                    --benchmark_filter='Ccusage|ColdScan' || true
            done
            rm -rf "$work/corpus"
        done
        ;;
    pack)
        echo "== packing a git project ($runs runs)"
        for run in $(seq "$runs"); do
            TMPDIR="$work" bench "pack-$run" "$build/bench/bench_SessionPackageBench" \
                --benchmark_filter='^(Pack|TarCreate)/git/' || true
        done
        ;;
    idle)
        echo "== idle writes (one run, two ticks)"
        home="$work/idle"
        mkdir -p "$home/.config/Veltrane" "$home/socks" "$home/a/sessions" "$home/b/sessions"
        chmod 700 "$home/socks"
        cat >"$home/.config/Veltrane/config.json" <<EOF
{"enabled": true, "trellName": "Ambervale", "socketDir": "$home/socks",
 "accounts": [{"sessionsDir": "$home/a/sessions", "label": "A", "allowedSessions": [], "enabled": true},
              {"sessionsDir": "$home/b/sessions", "label": "B", "allowedSessions": [], "enabled": true}]}
EOF
        load >"$work/results/idle.load"
        HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.state" \
            XDG_CACHE_HOME="$home/.cache" "$build/src/app/Veltrane" --headless >/dev/null 2>&1 &
        service=$!
        # Past its start, then two ticks.
        sleep 3
        traced=fsync,fdatasync,sync_file_range,rename,renameat,renameat2
        timeout -s INT 31 strace -f -qq -c -e trace="$traced" -p "$service" \
            -o "$work/results/idle.strace" || true
        kill "$service" 2>/dev/null || true
        wait "$service" 2>/dev/null || true
        service=""
        ;;
    *)
        echo "bench-targets: unknown item $item (trell usage shapes pack idle)" >&2
        exit 2
        ;;
    esac
done

python3 - "$work/results" "$runs" "$(($(date +%s) - started))" <<'EOF'
import glob, json, os, re, statistics, sys

results, runs, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def benchmarks(name):
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return {re.sub(r"/(iterations|manual_time|real_time).*$", "", b["name"]): b for b in json.load(f)["benchmarks"]}

def loadOf(name):
    path = os.path.join(results, name + ".load")
    return open(path).read().strip() if os.path.exists(path) else "?"

rows = []
def row(label, want, prefix, value):
    figures, loads = [], []
    for run in range(1, runs + 1):
        b = benchmarks(f"{prefix}-{run}")
        if b is None:
            continue
        try:
            figures.append(value(b))
            loads.append(loadOf(f"{prefix}-{run}"))
        except (KeyError, ZeroDivisionError, TypeError):
            pass
    rows.append((label, want, figures, loads))

def p50(b, name):
    return b[name]["p50_us"]

for n in (10, 50):
    row(f"trell routed/direct p50, {n} sessions", "<= 1.5 at 50", "trell",
        lambda b, n=n: p50(b, f"BM_RoutedLatency/{n}") / p50(b, f"BM_DirectLatency/{n}"))
for n in (10, 50):
    row(f"trell loaded routed/direct p50, {n}", "<= 3", "trell",
        lambda b, n=n: p50(b, f"BM_RoutedLatencyLoaded/{n}") / p50(b, f"BM_DirectLatencyLoaded/{n}"))
row("trell loaded routed p50, 50 / 10", "flat (~1)", "trell",
    lambda b: p50(b, "BM_RoutedLatencyLoaded/50") / p50(b, "BM_RoutedLatencyLoaded/10"))
row("trell plain relay/direct p50, 50 (the floor)", "", "trell",
    lambda b: p50(b, "BM_RelayFloorLatency/50") / p50(b, "BM_DirectLatency/50"))
row("trell routed p50 at 50 (us)", "", "trell", lambda b: p50(b, "BM_RoutedLatency/50"))
row("trell plain relay p50 at 50 (us)", "", "trell", lambda b: p50(b, "BM_RelayFloorLatency/50"))
row("trell direct p50 at 50 (us)", "", "trell", lambda b: p50(b, "BM_DirectLatency/50"))
row("trell CPU per routed message at 50 (us)", "", "trell", lambda b: b["BM_RoutedLatency/50"]["trell_cpu_us"])

for shape, prefix in (("default", "usage"), ("many-small", "many-small"), ("few-huge", "few-huge")):
    row(f"usage {shape}: cold 1 thread / ccusage 1 thread", ">= 1.5", prefix,
        lambda b: b["BM_ColdScan/threads:1"]["x_faster_than_ccusage"])
    row(f"usage {shape}: cold all cores / ccusage", ">= 3", prefix,
        lambda b: b["BM_ColdScan/threads:0"]["x_faster_than_ccusage"])
row("usage default: warm rescan / ccusage", ">= 200", "usage",
    lambda b: b["BM_WarmScan"]["x_faster_than_ccusage"])
row("usage default: warm rescan, mean of 5 (ms)", "", "usage", lambda b: b["BM_WarmScan"]["real_time"])
row("restart from 1,000,000 records (s)", "<= 0.6", "usage",
    lambda b: b["BM_RestartFromAMillionCachedRecords"]["real_time"] / 1000.0)
row("restart peak memory (MiB)", "<= 250", "usage",
    lambda b: b["BM_RestartFromAMillionCachedRecords"]["peakRSS_MiB"])

for size in ("64MiB", "512MiB"):
    row(f"pack git project / tar -czf, {size}", "<= 1.3", "pack",
        lambda b, s=size: b[f"Pack/git/{s}"]["real_time"] / b[f"TarCreate/git/{s}"]["real_time"])
    row(f"package size, git {size} (MiB)", "", "pack", lambda b, s=size: b[f"Pack/git/{s}"]["package_MiB"])

print(f"\nbench-targets: {runs} run(s) each, {seconds} s in all; load is the 1-minute average at each run's start\n")
print(f"{'target':52} {'wanted':>12} {'min':>9} {'median':>9} {'max':>9}   load")
for label, want, figures, loads in rows:
    if not figures:
        continue
    print(f"{label:52} {want:>12} {min(figures):9.3f} {statistics.median(figures):9.3f} {max(figures):9.3f}   "
          + " ".join(loads))

strace = os.path.join(results, "idle.strace")
if os.path.exists(strace):
    counts = {}
    for line in open(strace):
        parts = line.split()
        traced = ("fsync", "fdatasync", "sync_file_range", "rename", "renameat", "renameat2")
        if len(parts) >= 5 and parts[-1] in traced:
            counts[parts[-1]] = int(parts[3])
    syncs = counts.get("fsync", 0) + counts.get("fdatasync", 0) + counts.get("sync_file_range", 0)
    renames = counts.get("rename", 0) + counts.get("renameat", 0) + counts.get("renameat2", 0)
    print(f"\nidle service with 2 accounts, 31 s (two 15-s ticks), load {loadOf('idle')}: {renames} entry rewrites, "
          f"{syncs} fsync calls ({syncs / 2:.1f} a tick; wanted 0)")
EOF
