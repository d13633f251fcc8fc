#!/usr/bin/env bash
# The set-up check names a package taken off the list that the configure step needs, even when
# another listed package pulls in everything else; tools/test.sh runs the check on the project's own
# build (running it here would configure the tree the tests run from).
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
check="$source_dir/tools/check-setup.sh"

cmake -S "$source_dir/tests/integration/setup/probe" -B "$work/probe" -G Ninja >/dev/null
"$check" --source "$source_dir/tests/integration/setup/probe" --build "$work/probe"
if "$check" --source "$source_dir/tests/integration/setup/probe" --build "$work/probe" \
    --without libqt6opengl6-dev >"$work/out" 2>&1; then
    echo "the check passed without libqt6opengl6-dev"
    exit 1
fi
cat "$work/out"
grep -q '^  libqt6opengl6-dev (/usr/lib/x86_64-linux-gnu/cmake/Qt6OpenGL/' "$work/out"

# A program the tests start, taken off with its package, is named too.
if "$check" --source "$source_dir/tests/integration/setup/probe" --build "$work/probe" --without tmux \
    >"$work/out" 2>&1; then
    echo "the check passed without tmux"
    exit 1
fi
grep -q '^  tmux (program tmux)$' "$work/out"
