#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what the project's .clang-format makes of it, or
# when a line of the project's C++, CMake or shell files is longer than 120 columns (a C++ line that
# holds only a string literal excepted).
#   tools/check-format.sh [FILE...]     (default: every such file git tracks)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.h.in' '*.cpp.in' '*.cmake' \
        '*CMakeLists.txt' '*.sh' ':!:fuzz/corpus/**' ':!:tests/data/**')
fi
status=0
cxx=()
for f in "${files[@]}"; do
    case "$f" in *.cpp | *.h | *.hpp | *.cc) cxx+=("$f") ;; esac
done
if [ ${#cxx[@]} -gt 0 ]; then
    report="$(clang-format --dry-run -Werror "${cxx[@]}" 2>&1)" || {
        echo "$report" | grep -o '^[^: ]*:[0-9]*:' | cut -d: -f1 | sort -u | sed 's/^/  not formatted: /'
        echo "check-format: run clang-format -i on the files above"
        status=1
    }
fi
# A line that is one string literal is left as it is: clang-format cannot break it either.
# Columns are characters, as clang-format counts them (perl is part of every Debian system).
perl -CSD -ne 'chomp; if (length($_) > 120 && !/^[ \t]*(u8|L|u|U)?R?"/) {
        print "  longer than 120 columns: $ARGV:$.\n"; $bad = 1 }
    close ARGV if eof; END { exit($bad ? 1 : 0) }' "${files[@]}" || status=1
exit $status
