#!/usr/bin/env bash
# Builds everything but the benchmarks with AddressSanitizer and UBSan (-O1, in a build folder of its own)
# and runs the unit and integration tests there (the end-to-end tests with the real Claude Code stay in the
# plain build); any sanitizer report, a leak included, fails its test.
#   tools/sanitize.sh                  every unit and integration test
#   tools/sanitize.sh PROGRAM...       only these test programs (e.g. messaging_tests), run directly
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AMBERVALE_ASAN_BUILD_DIR:-$root/build-asan}"
suites=("$@")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DAMBERVALE_SANITIZE=ON -DAMBERVALE_BUILD_BENCH=OFF >/dev/null
# An instrumented compile of the Qt sources takes well over a gigabyte: one job per 2 GB available.
available_kb="$(sed -n 's/^MemAvailable: *\([0-9]*\) kB/\1/p' /proc/meminfo)"
jobs=$((available_kb / 2097152))
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le "$(nproc)" ] || jobs="$(nproc)"
if [ ${#suites[@]} -gt 0 ]; then
    cmake --build "$build" --parallel "$jobs" --target "${suites[@]}"
else
    cmake --build "$build" --parallel "$jobs"
fi

strict="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [ ${#suites[@]} -gt 0 ]; then
    export ASAN_OPTIONS="$strict"
    passed=0
    failed=0
    for suite in "${suites[@]}"; do
        program="$(find "$build/tests" -type f -name "$suite" -perm -u+x | head -n1)"
        if [ -n "$program" ] && "$program" --gtest_brief=1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "sanitize $suite: FAILED"
        fi
    done
    echo "sanitize: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit 0
fi

cd "$build"
# Instrumented programs are slower and bigger: half the cores, and the plain run's time limit.
parallel=$(($(nproc) / 2))
[ "$parallel" -ge 1 ] || parallel=1
status=0
ASAN_OPTIONS="$strict" ctest --output-on-failure --timeout 600 -j "$parallel" -L unit || status=1
# The X11 client libraries under the Qt suites read whole buffers through strndup (libxkbcommon-x11 reads
# past a key map name's end), which the strict string checks report as overflows of theirs; the
# integration tests run without those checks, with every other check on.
ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1" \
    ctest --output-on-failure --timeout 600 -j "$parallel" -L integration -LE e2e || status=1
if [ "$status" -eq 0 ]; then
    echo "sanitize: unit and integration tests passed"
else
    echo "sanitize: FAILED"
fi
exit "$status"
