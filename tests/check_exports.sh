#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_exports.sh LIBRARY LIST...: the library's dynamic symbol table defines
# exactly the names of the lists (one per line, '#' starts a comment).
lib=$1
shift
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
expected=$(cat "$@" | sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' | sort -u)
if [ "$actual" = "$expected" ]; then
    echo "$(echo "$actual" | wc -l) exported names as expected"
    exit 0
fi
echo "exported names differ from the lists (< exported, > expected):"
diff <(echo "$actual") <(echo "$expected") 2>/dev/null ||
    { echo "exported:"; echo "$actual"; echo "expected:"; echo "$expected"; }
exit 1
