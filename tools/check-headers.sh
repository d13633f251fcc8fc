#!/usr/bin/env bash
# Fails when a header of src/ or tests/support/ does not compile on its own: each is included alone
# into an empty file and checked for syntax (no code made) with the compile command of a source file
# of its own folder (else the nearest folder above that has one) from the build's
# compile_commands.json, so its include paths, definitions and warnings are those of its library.
#   tools/check-headers.sh [--build DIR] [--jobs N] [HEADER...]   (default: every header)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${AMBERVALE_BUILD_DIR:-$root/build}"
jobs=4
only=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -*) echo "check-headers: unknown argument $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
    esac
done
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "check-headers: no $commands (configure the build first)" >&2; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One line per header: the header, a tab, the compiler and its flags (without the launcher, the
# source, the output and the dependency files).
python3 - "$root" "$commands" "${only[@]}" >"$scratch/jobs" <<'EOF'
import json, os, shlex, subprocess, sys
root, commands, only = sys.argv[1], sys.argv[2], sys.argv[3:]
by_folder = {}
for entry in json.load(open(commands)):
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not source.startswith(root + "/") or not source.endswith(".cpp") or "/build" in source[len(root):]:
        continue
    args = entry.get("arguments") or shlex.split(entry["command"])
    if os.path.basename(args[0]) in ("ccache", "sccache"):
        args = args[1:]
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = arg != "-c"
        elif arg in ("-MD", "-MMD") or os.path.realpath(os.path.join(entry["directory"], arg)) == source:
            pass
        else:
            kept.append(arg)
    folder = os.path.dirname(source)
    # The source with the most flags stands for its folder: the library that sees the most of the
    # tree (a folder may hold a small library beside a larger one).
    if folder not in by_folder or len(kept) > len(by_folder[folder][1]):
        by_folder[folder] = (entry["directory"], kept)
headers = subprocess.run(["git", "-C", root, "ls-files", "src/*.h", "tests/support/*.h"],
                         capture_output=True, text=True, check=True).stdout.split()
if only:
    headers = [h for h in headers if h in only]
for header in headers:
    folder = os.path.dirname(os.path.join(root, header))
    while folder.startswith(root) and folder not in by_folder:
        folder = os.path.dirname(folder)
    if folder not in by_folder:
        print(f"{header}\t", end="\n")
        continue
    directory, args = by_folder[folder]
    print(f"{header}\t{directory}\t{shlex.join(args)}")
EOF

# One line of the list: the header, its folder's compile directory and flags, tab-separated.
check() {
    local header directory flags
    IFS=$'\t' read -r header directory flags <<<"$1"
    if [ -z "$directory" ]; then
        echo "check-headers: no source file near $header tells how to compile it" >&2
        return 1
    fi
    local log="$scratch/$(printf '%s' "$header" | tr '/' '_').log"
    if ! (cd "$directory" && printf '#include "%s"\n' "$root/$header" |
        eval "$flags -x c++ -fsyntax-only -" >"$log" 2>&1); then
        echo "check-headers: $header does not compile on its own:" >&2
        head -n 20 "$log" >&2
        return 1
    fi
}
export -f check
export root scratch

total="$(wc -l <"$scratch/jobs")"
if tr '\n' '\0' <"$scratch/jobs" | xargs -0 -P "$jobs" -I{} bash -c 'check "$1"' _ {}; then
    echo "check-headers: all $total headers compile on their own"
else
    echo "check-headers: some headers do not compile on their own" >&2
    exit 1
fi
