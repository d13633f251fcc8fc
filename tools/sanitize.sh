#!/usr/bin/env bash
# Builds the unit tests of the core and the platform layer with AddressSanitizer and UBSan (-O1, in a
# build folder of its own) and runs them; any sanitizer report, a leak included, fails its program.
#   tools/sanitize.sh [test program...]   (default: every suite below)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AMBERVALE_ASAN_BUILD_DIR:-$root/build-asan}"
suites=("$@")
if [ ${#suites[@]} -eq 0 ]; then
    suites=(common_tests messaging_tests platform_tests profiles_tests plugins_tests usage_tests)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DAMBERVALE_SANITIZE=ON -DAMBERVALE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${suites[@]}"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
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
