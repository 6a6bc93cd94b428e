#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, with apt-get, the Debian packages of the named groups that this
# machine lacks. Does nothing when all are present.
#
# Usage: tools/install-deps.sh GROUP...          install what the groups need
#        tools/install-deps.sh --list GROUP...   print their packages, one a line
#        tools/install-deps.sh --groups          print the group names
#
# Groups, by what needs them:
#   build   the library, the host programs and the examples (make, make demo,
#           make install, make package) and the mesh fetch step
#   python  the Python package: binding headers, numpy, pip install, lumr.dask
#   test    the five test builds (make test, make check; with build and python)
#   bench   the benchmarks (make bench)
#   peers   Embree, OpenCV and VTK for the comparisons (make bench-peers)
# tools/check-deps.py fails on any header, library or CMake file a part of the
# build used whose package its group neither names nor pulls in.
set -euo pipefail

declare -A group
# nifti1_io.h includes nifti1.h and znzlib.h and links libznz; dpkg-dev
# (dpkg-shlibdeps) and file serve `make package`; pkg-config the installed
# package's checks.
group[build]="cmake ninja-build make g++ gcc binutils python3 pkg-config dpkg-dev file
              libpng-dev libassimp-dev libniftiio-dev libnifti2-dev libznz-dev"
# lumr.dask works on chunked volumes and zarr stores; psutil watches the local
# cluster's workers (python3-distributed needs it too).
group[python]="python3-dev python3-numpy pybind11-dev python3-pybind11
               python3-venv python3-pip python3-setuptools python3-wheel
               python3-dask python3-distributed python3-psutil python3-zarr"
# GoogleTest from its sources; 32-bit compilers for the i386 build; clang and
# its sanitizer runtimes for the fuzz build; scipy and pytest for the Python
# tests; Google Benchmark, since the test build compiles the benchmarks too.
group[test]="googletest libgtest-dev gcc-multilib g++-multilib clang libclang-rt-14-dev
             python3-scipy python3-pytest libbenchmark-dev"
group[bench]="libbenchmark-dev"
group[peers]="libembree-dev python3-opencv python3-vtk9"

check_groups() {
    local name
    for name in "$@"; do
        [ -n "${group[$name]+set}" ] || { echo "install-deps: unknown group '$name'" >&2; exit 2; }
    done
}

packages_of() {
    local name
    for name in "$@"; do printf '%s\n' ${group[$name]}; done
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ $updated -eq 0 ]; then
        $sudo apt-get update -qq
        updated=1
    fi
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

case "${1:-}" in
    --list) shift; check_groups "$@"; packages_of "$@"; exit 0 ;;
    --groups) printf '%s\n' build python test bench peers; exit 0 ;;
    "") echo "usage: tools/install-deps.sh GROUP... (groups: build python test bench peers)" >&2
        exit 2 ;;
esac
check_groups "$@"
mapfile -t wanted < <(packages_of "$@" | sort -u)
install_missing "${wanted[@]}"

# Kernels without 32-bit support run the i386 tests under user-mode emulation.
if [[ " $* " == *" test "* ]] && ! "$(dirname "$0")/i386-runner.sh" >/dev/null; then
    install_missing qemu-user
fi
