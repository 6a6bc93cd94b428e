#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prints how this machine runs i386 programs: nothing when the kernel runs
# them itself, "qemu-i386" when they need user-mode emulation. Exits 1 when
# neither works.
set -u
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main(void) { return 0; }' > "$probe/p.c"
gcc -m32 -o "$probe/p" "$probe/p.c" 2>/dev/null || exit 1
"$probe/p" 2>/dev/null && exit 0
command -v qemu-i386 >/dev/null && qemu-i386 -L / "$probe/p" && { echo qemu-i386; exit 0; }
exit 1
