#!/usr/bin/env bash
# Installs everything Ambervale needs to build, run and test on Debian. Idempotent and quick when
# all is present; uses sudo only when not root.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libsimdjson-dev libmsgsl-dev libssl-dev libcurl4-openssl-dev libicu-dev libarchive-dev
    libplist-dev libpng-dev libsecret-1-dev libfmt-dev libcpp-httplib-dev
    qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libxcb1-dev libxcb-ewmh-dev libxcb-xinput-dev
    clang-format clang libclang-rt-14-dev
    zsh fish tmux git procps xvfb openbox xdotool xdg-utils dbus gnome-keyring libglib2.0-bin fonts-dejavu-core
    gh zip unzip util-linux locales
    strace python3
    nodejs npm
)

# tools/check-setup.sh reads the list from here.
if [ "${1:-}" = "--print-packages" ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        # nodejs/npm may come from elsewhere (a machine image's own Node.js); accept what runs.
        if { [ "$p" = nodejs ] && command -v node >/dev/null; } ||
            { [ "$p" = npm ] && command -v npm >/dev/null; }; then
            continue
        fi
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The usage report's test writes numbers under a German locale (a decimal comma): generate it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "setup: generating the locale de_DE.UTF-8 for the tests"
    if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# Claude Code, pinned in tools/claude-code/package.json, in a folder of the project's own.
peer="$here/claude-code"
want="$(sed -n 's/.*"@anthropic-ai\/claude-code": *"\([^"]*\)".*/\1/p' "$peer/package.json")"
have=""
if [ -x "$peer/node_modules/.bin/claude" ]; then
    manifest="$peer/node_modules/@anthropic-ai/claude-code/package.json"
    have="$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$manifest" | head -n1)"
fi
if [ "$have" != "$want" ]; then
    echo "setup: installing Claude Code $want for the tests"
    (cd "$peer" && npm install --no-audit --no-fund --loglevel=error)
fi

# ccusage, pinned in tools/ccusage/package.json with its native Linux program (the optional package
# @ccusage/ccusage-linux-x64, without which the command only says its program is missing): the
# reference the usage tests and the usage benchmark compare with.
reference="$here/ccusage"
want="$(sed -n 's/.*"ccusage": *"\([^"]*\)".*/\1/p' "$reference/package.json")"
have=""
native="$reference/node_modules/@ccusage/ccusage-linux-x64"
if [ -f "$native/bin/ccusage" ]; then
    have="$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$native/package.json" | head -n1)"
fi
if [ "$have" != "$want" ]; then
    echo "setup: installing ccusage $want for the usage tests"
    (cd "$reference" && npm install --no-audit --no-fund --loglevel=error)
fi
# The package leaves its program without the execute bit (its wrapper sets it on first use); the tests
# and the benchmark call the program directly.
chmod +x "$native/bin/ccusage"
