#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to ctest (for example -L e2e).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"
build="${AMBERVALE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DAMBERVALE_WERROR=ON >/dev/null
cmake --build "$build"
cd "$build"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
