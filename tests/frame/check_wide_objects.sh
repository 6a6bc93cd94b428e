#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The wider kernels must stay behind their dispatch: code compiled for AVX2
# or AVX-512 may not share a symbol with the SSE2 code (the linker would keep
# one copy of an inline function for both), may not run at load (static
# initialisers), and the other objects may not hold a 256- or 512-bit
# instruction.
# Usage: check_wide_objects.sh object...   (the library's objects)
set -euo pipefail
status=0
for o in "$@"; do
    case $o in
        *_avx2.cpp.o | *_avx512.cpp.o)
            # Every weak or global definition names a wide-level type or namespace.
            shared=$(nm -C --defined-only "$o" | awk '$2 ~ /^[TWVDBRu]$/' |
                     grep -v -e 'avx2::' -e 'avx512::' || true)
            if [ -n "$shared" ]; then
                echo "$o defines symbols the SSE2 code may share:"; echo "$shared"; status=1
            fi
            if nm "$o" | grep -q '_GLOBAL__sub_I'; then
                echo "$o runs code at load"; status=1
            fi ;;
        *)
            if objdump -d --no-show-raw-insn "$o" | grep -q -E '%[yz]mm[0-9]'; then
                echo "$o holds 256- or 512-bit instructions"; status=1
            fi ;;
    esac
done
[ $status -eq 0 ] && echo "wide kernels isolated in $# objects"
exit $status
