#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# consumers.sh STEP BUILD_DIR SOURCE_DIR WORK_DIR VERSION LIBDIR C_COMPILER CXX_COMPILER
# Uses lumr from another project the ways its README describes, each step
# ending by running the consumer program, which prints the library's version:
#   install         cmake --install BUILD_DIR into a staging prefix, then moves
#                   it to WORK_DIR/prefix (the package must not depend on where
#                   it was installed), runs an installed host program and finds
#                   the licences and the C reference
#   find_package    a CMake project: find_package(lumr 8.1 CONFIG), lumr::lumr, a C
#                   and a C++ program (the C++ face lumr.hpp);
#                   asking for the next major version must fail
#   pkg-config      cc consumer.c $(pkg-config --cflags --libs lumr)
#   add_subdirectory  a CMake project that adds the source tree, with the
#                   tests, benchmarks and host programs switched off
set -euo pipefail
step=$1 build=$2 source=$3 work=$4 version=$5 libdir=$6 cc=$7 cxx=$8
consumer=$source/tests/install/consumer
prefix=$work/prefix
generator=(-G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")

# Runs the consumer program and checks that it reports this version.
check_runs() {
    local out
    out=$("$@")
    echo "$out"
    [ "$out" = "lumr $version" ] || { echo "expected: lumr $version" >&2; exit 1; }
}

case $step in
    install)
        rm -rf "$work/stage" "$prefix"
        cmake --install "$build" --prefix "$work/stage"
        mv "$work/stage" "$prefix"
        [ ! -e "$prefix/bin/lumr-volume" ] || "$prefix/bin/lumr-volume" --help > /dev/null
        # Each Debian package's licence, and the reference in the development one.
        for package in liblumr8 liblumr-dev; do
            grep -q "^License: Apache-2.0" "$prefix/share/doc/$package/copyright"
        done
        grep -q "^# lumr for C programmers" "$prefix/share/doc/liblumr-dev/reference.md"
        ;;
    find_package)
        dir=$work/find_package
        rm -rf "$dir"
        cmake -S "$consumer" -B "$dir" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix"
        cmake --build "$dir"
        check_runs "$dir/consumer"  # CMake gives it the run path to the libraries
        check_runs "$dir/consumer_cpp"
        next=$((${version%%.*} + 1)).0
        if cmake -S "$consumer" -B "$dir-next" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
                 -DLUMR_VERSION_WANTED="$next" > "$dir-next.log" 2>&1; then
            echo "find_package(lumr $next) accepted version $version" >&2
            exit 1
        fi
        grep -q "version: $version" "$dir-next.log"  # refused for its version
        echo "find_package(lumr $next) rejects version $version, as it should"
        ;;
    pkg-config)
        export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
        [ "$(pkg-config --modversion lumr)" = "$version" ]
        # shellcheck disable=SC2046 # the flags are split into words on purpose
        "$cc" -Wall -Wextra -o "$work/consumer-pkg-config" "$consumer/consumer.c" \
            $(pkg-config --cflags --libs lumr)
        LD_LIBRARY_PATH=$(pkg-config --variable=libdir lumr) check_runs "$work/consumer-pkg-config"
        ;;
    add_subdirectory)
        dir=$work/add_subdirectory
        rm -rf "$dir"
        cmake -S "$consumer" -B "$dir" "${generator[@]}" -DLUMR_SOURCE_DIR="$source" \
              -DLUMR_TESTS=OFF -DLUMR_BENCHMARKS=OFF -DLUMR_APPS=OFF
        for part in tests bench apps; do
            [ ! -e "$dir/lumr/$part" ] || { echo "lumr/$part was configured" >&2; exit 1; }
        done
        cmake --build "$dir" -j 2 --target consumer consumer_cpp
        check_runs "$dir/consumer"
        check_runs "$dir/consumer_cpp"
        ;;
    *) echo "unknown step: $step" >&2; exit 2 ;;
esac
