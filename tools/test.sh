#!/usr/bin/env bash
# Sets up, builds and runs every test, then the unit and integration tests again under AddressSanitizer and UBSan,
# the core's and the model's suites under ThreadSanitizer, then each fuzz harness for a bounded time. Extra
# arguments go to ctest (for example -L e2e), and the sanitizer and fuzz runs are left out then.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"
# Source files follow the project's format file and its 120 columns.
"$root/tools/check-format.sh"
# Each file of src/app includes only what its folder's README allows.
"$root/tools/check-layers.sh"
build="${AMBERVALE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DAMBERVALE_WERROR=ON >/dev/null
cmake --build "$build"
# Every header compiles on its own, with the flags of its folder's sources.
"$root/tools/check-headers.sh" --build "$build" --jobs "$(nproc)"
# The set-up list covers every package the configure step, the build and the tests read.
"$root/tools/check-setup.sh" --source "$root" --build "$build"
cd "$build"
# No test touches the user's home: ctest runs with a home of its own, which must stay empty (the
# font and shader caches of system libraries aside).
guard="$(mktemp -d)"
trap 'rm -rf "$guard"' EXIT
HOME="$guard" env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
    ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
left="$(cd "$guard" && find . -mindepth 1 ! -path './.cache' ! -path './.cache/fontconfig*' \
    ! -path './.cache/mesa_shader_cache*' | sort)"
if [ -n "$left" ]; then
    echo "test.sh: the tests wrote into the home:" >&2
    echo "$left" >&2
    exit 1
fi
[ $# -eq 0 ] || exit 0

# The unit and integration tests built with AddressSanitizer and UBSan, in build-asan.
"$root/tools/sanitize.sh"
# The core's and the model's suites built with ThreadSanitizer, in build-tsan.
"$root/tools/tsan.sh"
# Each fuzz harness for 20 seconds from its seed corpus (clang's libFuzzer), in build-fuzz.
"$root/tools/fuzz.sh" 20
