#!/usr/bin/env bash
# Builds the fuzz harnesses (clang's libFuzzer with AddressSanitizer and UBSan) and runs each for a
# bounded time from its seed corpus in fuzz/corpus/<name>, with the tokens of its format from
# fuzz/dict/<name>.dict. New inputs go to a scratch folder, not into the repository; an input that
# makes a harness fail is kept in fuzz/findings/ and the run fails.
#   tools/fuzz.sh [seconds per harness, default 20]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
build="${AMBERVALE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DAMBERVALE_FUZZ=ON -DAMBERVALE_BUILD_TESTS=OFF -DAMBERVALE_BUILD_BENCH=OFF >/dev/null
harnesses=()
for corpus in "$root"/fuzz/corpus/*/; do
    harnesses+=("$(basename "$corpus")")
done
cmake --build "$build" --target "${harnesses[@]/#/fuzz_}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for name in "${harnesses[@]}"; do
    mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
    dict=()
    if [ -f "$root/fuzz/dict/$name.dict" ]; then
        dict=(-dict="$root/fuzz/dict/$name.dict")
    fi
    # Each harness runs on its own core, all at once, within the time limit.
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" \
        -artifact_prefix="$scratch/$name/artifacts/" "$scratch/$name/corpus" "$root/fuzz/corpus/$name" \
        >"$scratch/$name/log" 2>&1 &
    pids+=($!)
done

failed=0
passed=0
for i in "${!harnesses[@]}"; do
    name="${harnesses[$i]}"
    if wait "${pids[$i]}"; then
        echo "fuzz $name: $(grep -Eo 'Done [0-9]+ runs' "$scratch/$name/log" || echo done)"
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "fuzz $name: FAILED"
        tail -n 60 "$scratch/$name/log"
        mkdir -p "$root/fuzz/findings/$name"
        cp "$scratch/$name/artifacts/"* "$root/fuzz/findings/$name/" 2>/dev/null || true
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "fuzz: failing inputs kept in fuzz/findings/; fix the fault and add the input to fuzz/corpus/<name>"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
