#!/usr/bin/env bash
# Sets up, builds and starts Ambervale (Veltrane). Arguments go to Veltrane (for example --headless).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh"
build="${AMBERVALE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target Veltrane veltrane-applet
exec "$build/src/app/Veltrane" "$@"
