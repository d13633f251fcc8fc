#!/usr/bin/env bash
# Proves that tools/setup.sh installs everything a build and the tests read, so that a fresh Debian
# machine is not left short of a package that this machine only happens to have.
#
#   tools/check-setup.sh [--source DIR] [--build DIR] [--without PKG]...
#
# Every file the configure step reads (CMake package files, from `cmake --trace-expand`, and the
# pkg-config files of the modules it asks for), every header the build includes (`ninja -t deps`),
# every library it links and every program the tests start (tools/test-programs.txt) must belong to a
# package that the set-up list installs, directly or through its dependencies (recommends left out),
# or to an essential package. --without takes a package off the list, to show what would then be
# missing. On failure the missing packages are named and the exit status is 1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/.." && pwd)"
build_dir=""
without=()
while [ $# -gt 0 ]; do
    case "$1" in
    --source) source_dir="$(cd "$2" && pwd)"; shift 2 ;;
    --build) build_dir="$(cd "$2" && pwd)"; shift 2 ;;
    --without) without+=("$2"); shift 2 ;;
    *) echo "check-setup: unknown argument $1" >&2; exit 2 ;;
    esac
done
build_dir="${build_dir:-$source_dir/build}"
[ -f "$build_dir/build.ninja" ] || { echo "check-setup: $build_dir is not a configured build" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The set-up list, less what --without takes off.
mapfile -t listed < <("$here/setup.sh" --print-packages)
keep=()
for p in "${listed[@]}"; do
    skip=0
    for w in "${without[@]}"; do [ "$p" = "$w" ] && skip=1; done
    [ $skip -eq 0 ] && keep+=("$p")
done

# What a fresh machine has: the essential packages, and what the list brings with its dependencies.
dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }' >"$work/essential"
mapfile -t essential <"$work/essential"
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "${keep[@]}" "${essential[@]}" 2>/dev/null | grep -v '^[ <]' | sort -u >"$work/covered"

# Files the configure step reads. CMake is run again on the existing tree, which reads the same
# package files as the first configure.
cmake --trace-expand --trace-format=json-v1 --trace-redirect="$work/trace.json" -S "$source_dir" \
    -B "$build_dir" >/dev/null 2>&1 || { echo "check-setup: the configure step failed" >&2; exit 1; }
grep -o '"file":"[^"]*"' "$work/trace.json" | sed 's/^"file":"//; s/"$//' | sort -u >"$work/files"
# pkg-config modules asked for, and the modules they require, by their .pc files.
grep '"cmd":"pkg_check_modules"' "$work/trace.json" | sed 's/^{"args":\[\([^]]*\)\].*/\1/' |
    awk -F',' '{ for (i = 2; i <= NF; i++) print $i }' | tr -d '"' |
    grep -vE '^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH)$' \
    >"$work/pc-args" || true
while read -r module; do
    [ -n "$module" ] || continue
    pkg-config --exists "$module" 2>/dev/null || continue
    requires="$(pkg-config --print-requires --print-requires-private "$module" 2>/dev/null | awk '{print $1}')"
    for m in "$module" $requires; do
        pkg-config --path "$m" 2>/dev/null || true
    done
done <"$work/pc-args" >>"$work/files"

# Headers the build included.
ninja -C "$build_dir" -t deps | awk '/^    \// { print $1 }' >>"$work/files"

# Libraries it links: absolute paths in the link commands, and -l names found where the linker looks.
ninja -C "$build_dir" -t commands | tr ' ' '\n' | grep -E '^/.*\.(so|a)(\.[0-9.]+)?$' >>"$work/files" || true
for lib in $(ninja -C "$build_dir" -t commands | tr ' ' '\n' | sed -n 's/^-l\(.*\)/\1/p' | sort -u); do
    for dir in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib /lib; do
        if [ -e "$dir/lib$lib.so" ]; then echo "$dir/lib$lib.so"; break; fi
        if [ -e "$dir/lib$lib.a" ]; then echo "$dir/lib$lib.a"; break; fi
    done
done >>"$work/files"

# Owners of a path: dpkg knows a file under the name its package installed, which on a merged /usr
# may be /bin/x for /usr/bin/x; a link and its target may belong to two packages, and both count.
owners_of() {
    local path="$1" real alt
    real="$(readlink -f "$path" 2>/dev/null || echo "$path")"
    for candidate in "$path" "$real"; do
        alt=""
        case "$candidate" in
        /usr/bin/* | /usr/sbin/* | /usr/lib/* | /usr/lib64/*) alt="${candidate#/usr}" ;;
        /bin/* | /sbin/* | /lib/* | /lib64/*) alt="/usr$candidate" ;;
        esac
        dpkg-query -S "$candidate" 2>/dev/null || { [ -n "$alt" ] && dpkg-query -S "$alt" 2>/dev/null; } ||
            echo "?: $candidate"
    done | grep -v '^diversion ' | sed 's/: \/.*$//' | tr ',' '\n' | sed 's/^ *//; s/:[a-z0-9]*$//' | sort -u
}

# Files of the project itself and of its build are not a package's.
sort -u "$work/files" | grep '^/' | grep -v -e "^$source_dir/" -e "^$build_dir/" >"$work/outside" || true
: >"$work/needed"
# One dpkg call for all files; the few it cannot place are looked up one by one.
xargs -a "$work/outside" -d '\n' dpkg-query -S 2>/dev/null | grep -v '^diversion ' >"$work/owned" || true
sed 's/^.*: \(\/.*\)$/\1/' "$work/owned" | sort -u >"$work/placed"
awk '{ i = index($0, ": /"); n = split(substr($0, 1, i - 1), owners, ", ");
       for (k = 1; k <= n; k++) { sub(/:[a-z0-9]*$/, "", owners[k]); print owners[k] "\t" substr($0, i + 2) } }' \
    "$work/owned" >>"$work/needed"
comm -23 "$work/outside" "$work/placed" | while read -r f; do
    # Files no package installed (generated CMake files, caches) cannot be missing from the list.
    [ -e "$f" ] || continue
    owners_of "$f" | grep -v '^?$' | awk -v f="$f" '{ print $0 "\t" f }'
done >>"$work/needed"

# Programs the tests start, by the path the tests find them at.
while read -r program fallback; do
    case "$program" in '' | '#'*) continue ;; esac
    path="$(command -v "$program" || true)"
    if [ -z "$path" ]; then
        echo "${fallback:-?program-$program}	program $program (not found)" >>"$work/needed"
        continue
    fi
    found="$(owners_of "$path" | grep -v '^?$' || true)"
    if [ -z "$found" ]; then
        # Not from a Debian package here (a machine image's own copy): the package named beside it
        # in the program list is what a fresh machine gets it from.
        echo "${fallback:-?program-$program}	program $program ($path)" >>"$work/needed"
    else
        echo "$found" | awk -v p="$program" '{ print $0 "\tprogram " p }' >>"$work/needed"
    fi
done <"$here/test-programs.txt"

missing="$(sort -u "$work/needed" | awk -F'\t' 'NR == FNR { have[$1] = 1; next }
    !($1 in have) { if (!($1 in why)) why[$1] = $2; else more[$1]++ }
    END { for (p in why) print p " (" why[p] (more[p] ? " and " more[p] " more" : "") ")" }' \
    "$work/covered" - | sort)"
if [ -n "$missing" ]; then
    echo "check-setup: tools/setup.sh does not install these packages, which the build or the tests need:"
    echo "$missing" | sed 's/^/  /'
    exit 1
fi
count="$(cut -f1 "$work/needed" | sort -u | wc -l)"
echo "check-setup: the set-up list covers $count packages the build and the tests use"
