#!/usr/bin/env bash
# Fails when a C++ file of src/app includes what its folder may not: the "May include:" line of the
# nearest README.md at or above the file's folder (up to src/app) lists what is allowed, for example
#     May include: core, platform interfaces, app/model, app/services, Qt Core, Qt Gui.
# The items are "core" or "core/<subsystem>", "platform interfaces" (the headers of src/platform
# itself), "platform/<folder>", "app/<folder>" (and what lies below it), and "Qt <Module>". A file
# may always include the headers of its own folder. Headers of the project outside core/, platform/
# and app/, the standard library and the other libraries are not looked at; a Qt header counts for
# the module that holds it (<QFileDialog> is Qt Widgets).
#   tools/check-layers.sh [--source DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--source" ]; then
    root="$(cd "$2" && pwd)"
fi
app="$root/src/app"
qt_headers="$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null ||
    echo /usr/include/x86_64-linux-gnu/qt6)"

# The "May include:" line governing a folder: its README's, else the nearest folder's above it.
declare -A line_of
rules_line() {
    local dir="$1"
    if [ -n "${line_of[$dir]+set}" ]; then
        printf '%s' "${line_of[$dir]}"
        return
    fi
    local found=""
    if [ -f "$dir/README.md" ]; then
        found="$(grep -m1 '^May include:' "$dir/README.md" |
            sed 's/^May include:[[:space:]]*//; s/\.[[:space:]]*$//')" || true
    fi
    if [ -z "$found" ] && [ "$dir" != "$app" ]; then
        found="$(rules_line "$(dirname "$dir")")"
    fi
    line_of[$dir]="$found"
    printf '%s' "$found"
}

# The Qt module ("Widgets") a header such as "QFileDialog" or "QtWidgets/QFileDialog" belongs to, in
# $module.
declare -A module_of
qt_module() {
    local header="$1" hit
    if [[ "$header" == Qt*/* ]]; then
        module="${header%%/*}"
        module="${module#Qt}"
        return
    fi
    if [ -z "${module_of[$header]+set}" ]; then
        module_of[$header]="?"
        for hit in "$qt_headers"/Qt*/"$header"; do
            if [ -e "$hit" ]; then
                hit="${hit%/*}"
                module_of[$header]="${hit##*/Qt}"
                break
            fi
        done
    fi
    module="${module_of[$header]}"
}

status=0
fail() {
    echo "  $1"
    status=1
}

while IFS= read -r -d '' file; do
    dir="$(dirname "$file")"
    rel="${file#"$root/src/"}"
    own="$(dirname "$rel")/"
    if [ -z "${line_of[$dir]+set}" ]; then
        line_of[$dir]="$(rules_line "$dir")"
    fi
    rules="${line_of[$dir]}"
    if [ -z "$rules" ]; then
        fail "$rel: no README.md with a \"May include:\" line in its folder or above it"
        continue
    fi
    prefixes=()
    modules=" "
    interfaces=0
    IFS=',' read -ra items <<<"$rules"
    for item in "${items[@]}"; do
        item="${item#"${item%%[![:space:]]*}"}"
        item="${item%"${item##*[![:space:]]}"}"
        case "$item" in
        "platform interfaces") interfaces=1 ;;
        core | core/* | platform/* | app/*) prefixes+=("${item%/}/") ;;
        "Qt "*) modules+="${item#Qt } " ;;
        *) fail "$rel: its README's \"May include:\" line names \"$item\", which is no layer" ;;
        esac
    done
    while IFS= read -r include; do
        header="${include#*[\"<]}"
        header="${header%[\">]*}"
        if [[ "$include" == *'"'* ]]; then
            case "$header" in core/* | platform/* | app/*) ;; *) continue ;; esac
            [[ "$header" == "$own"* && "${header#"$own"}" != */* ]] && continue
            [[ $interfaces -eq 1 && "$header" == platform/* && "${header#platform/}" != */* ]] && continue
            allowed=0
            for prefix in "${prefixes[@]}"; do
                [[ "$header" == "$prefix"* ]] && allowed=1 && break
            done
            [ $allowed -eq 1 ] || fail "$rel: includes \"$header\", which its folder may not (May include: $rules)"
        elif [[ "$header" =~ ^Q[A-Za-z0-9]*$ || "$header" =~ ^Qt[A-Za-z]+/ ]]; then
            qt_module "$header"
            [[ "$modules" == *" $module "* ]] ||
                fail "$rel: includes <$header> of Qt $module, which its folder may not (May include: $rules)"
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
done < <(find "$app" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ $status -ne 0 ]; then
    echo "check-layers: the files above include what their folder's README.md does not allow"
fi
exit $status
