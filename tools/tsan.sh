#!/usr/bin/env bash
# Builds the core libraries, the model and their test suites with ThreadSanitizer (-O1, in a build folder of
# its own) and runs those suites, each cut into shards that run side by side; a data race, a lock-order
# inversion or a signal handler calling what it must not fails the shard that meets it. Suppressions
# (tools/tsan-suppressions.txt) name other libraries only, never our code.
#   tools/tsan.sh               every suite below
#   tools/tsan.sh SUITE...      only these test programs (e.g. relay_tests)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AMBERVALE_TSAN_BUILD_DIR:-$root/build-tsan}"
# The core's unit suites, the core's suites with real threads and sockets, and the model's.
suites=(common_tests messaging_tests profiles_tests sessions_tests usage_tests plugins_tests relay_tests doctor_tests
    updates_tests relay_integration_tests app_model_unit_tests app_model_tests)
[ $# -eq 0 ] || suites=("$@")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DAMBERVALE_TSAN=ON -DAMBERVALE_BUILD_BENCH=OFF >/dev/null
# An instrumented compile of the Qt sources takes over a gigabyte: one job per 2 GB available.
available_kb="$(sed -n 's/^MemAvailable: *\([0-9]*\) kB/\1/p' /proc/meminfo)"
jobs=$((available_kb / 2097152))
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le "$(nproc)" ] || jobs="$(nproc)"
cmake --build "$build" --parallel "$jobs" --target "${suites[@]}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4"
TSAN_OPTIONS+=":suppressions=$root/tools/tsan-suppressions.txt"
export QT_QPA_PLATFORM=offscreen
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
# Instrumented programs are several times slower: half the cores, each suite in shards across them.
parallel=$(($(nproc) / 2))
[ "$parallel" -ge 1 ] || parallel=1
shards=4
running=0
for suite in "${suites[@]}"; do
    program="$(find "$build/tests" -type f -name "$suite" -perm -u+x | head -n1)"
    if [ -z "$program" ]; then
        echo "tsan $suite: not built" >"$logs/$suite.missing"
        continue
    fi
    for ((shard = 0; shard < shards; shard++)); do
        if [ "$running" -ge "$parallel" ]; then
            wait -n || true
            running=$((running - 1))
        fi
        (
            cd "$(dirname "$program")"
            if GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard timeout 900 "$program" --gtest_brief=1 \
                >"$logs/$suite.$shard.log" 2>&1; then
                touch "$logs/$suite.$shard.passed"
            fi
        ) &
        running=$((running + 1))
    done
done
wait || true

failed=0
for suite in "${suites[@]}"; do
    if [ -f "$logs/$suite.missing" ]; then
        cat "$logs/$suite.missing"
        failed=$((failed + 1))
        continue
    fi
    for ((shard = 0; shard < shards; shard++)); do
        if [ ! -f "$logs/$suite.$shard.passed" ]; then
            echo "tsan $suite (shard $shard of $shards): FAILED"
            cat "$logs/$suite.$shard.log"
            failed=$((failed + 1))
        fi
    done
done
if [ "$failed" -eq 0 ]; then
    echo "tsan: ${#suites[@]} suites passed"
else
    echo "tsan: FAILED ($failed shards)"
fi
[ "$failed" -eq 0 ]
