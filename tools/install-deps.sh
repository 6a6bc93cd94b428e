#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, with apt-get, the Debian packages the build, tests and benchmarks
# need and that this machine lacks. Does nothing when all are present.
# With --list it prints the packages, one a line, and installs nothing.
set -euo pipefail

# Build and tests; the host programs' libraries (PNG, mesh import, NIfTI); the Python
# package (headers, pybind11, numpy) with its tests (pytest, scipy) and pip install;
# Embree 3, OpenCV and VTK for the peer comparisons of bench/peers.
packages=(cmake ninja-build python3 g++ gcc-multilib g++-multilib googletest libgtest-dev
          libbenchmark-dev binutils clang libclang-rt-14-dev
          libpng-dev libassimp-dev libniftiio-dev
          python3-dev python3-numpy python3-scipy python3-pytest pybind11-dev python3-pybind11
          python3-venv python3-pip python3-setuptools python3-wheel
          libembree-dev python3-opencv python3-vtk9
          # lumr.dask: chunked volumes and ray batches, zarr stores; psutil watches
          # the local cluster's workers (python3-distributed needs it too).
          python3-dask python3-distributed python3-psutil python3-zarr)

# nifti1_io.h includes nifti1.h and znzlib.h and links libznz; pkg-config for
# the installed-package tests; dpkg-dev (dpkg-shlibdeps) and file for `make
# package`. tools/check-deps.py fails on any header or library the build used
# whose package is neither named here nor required by a named package.
packages+=(make libnifti2-dev libznz-dev pkg-config dpkg-dev file)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0

install_missing() {
    local missing=()
    for p in "$@"; do
        [ -n "$p" ] || continue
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

if [ "${1:-}" = --list ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi
install_missing "${packages[@]}"

# Kernels without 32-bit support run the i386 tests under user-mode emulation.
if ! "$(dirname "$0")/i386-runner.sh" >/dev/null; then
    install_missing qemu-user
fi
