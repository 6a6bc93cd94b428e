#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs every test: x86-64 optimised, x86-64 with AddressSanitizer
# and UndefinedBehaviorSanitizer, i386 with SSE2, the concurrency suite under
# ThreadSanitizer, and a short run of every fuzz target (clang, libFuzzer).
# After each build, tools/check-deps.py checks that the groups of
# tools/install-deps.sh that `make test` installs (build, python, test) hold
# every package whose headers and libraries the build used, each part of the
# release build within its own groups. The real test meshes are fetched first
# when missing (tools/fetch_meshes.py).
# Usage: tools/run-tests.sh [release] [asan] [i386] [tsan] [fuzz]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(release asan i386 tsan fuzz)
tools/fetch_meshes.py

for config in "${configs[@]}"; do
    dir=build/$config
    case $config in
        release) args=(-DCMAKE_BUILD_TYPE=Release -DLUMR_TESTS=ON -DLUMR_BENCHMARKS=ON
                       -DLUMR_APPS=ON -DLUMR_PYTHON=ON -DLUMR_PEERS=OFF) ;;
        # -O1 with line tables: sanitizer reports keep their lines, and the
        # build takes half the time of -O2 -g.
        asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMR_SANITIZE=ON -DLUMR_BENCHMARKS=OFF
                    -DLUMR_APPS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
                    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG") ;;
        i386) runner=$(tools/i386-runner.sh) ||
                  { echo "this machine cannot run i386 programs" >&2; exit 1; }
              args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
                    -DLUMR_I386_EMULATOR="$runner" -DLUMR_BENCHMARKS=OFF -DLUMR_APPS=OFF
                    -DLUMR_PYTHON=OFF) ;;
        tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMR_TSAN=ON -DLUMR_BENCHMARKS=OFF
                    -DLUMR_APPS=OFF) ;;
        fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang
                    -DCMAKE_CXX_COMPILER=clang++ -DLUMR_FUZZ=ON -DLUMR_TESTS=OFF
                    -DLUMR_BENCHMARKS=OFF -DLUMR_APPS=OFF
                    -DLUMR_FUZZ_SECONDS="${FUZZ_SECONDS:-10}") ;;
        *) echo "unknown configuration: $config" >&2; exit 2 ;;
    esac
    target=all
    tests=()
    # ThreadSanitizer runs the suite in which threads share inputs.
    [ "$config" = tsan ] && { target=lumr_concurrency_tests; tests=(-R '^Concurrency\.'); }
    started=$SECONDS
    echo "=== $config build ==="
    mkdir -p build
    cmake -S . -B "$dir" -G Ninja "${args[@]}" > "$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs" --target "$target"
    echo "=== $config dependency check ==="
    # The release build is the one users make too: each of its parts is held
    # to its own groups. The other four only `make test` builds.
    if [ "$config" = release ]; then tools/check-deps.py "$dir"; else tools/check-deps.py "$dir" test; fi
    echo "=== $config tests ==="
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" --output-on-failure --timeout 900 "${tests[@]}")
    # The Python package's tests, against the package in the build tree.
    if [ "$config" = release ]; then
        echo "=== $config Python tests ==="
        PYTHONPATH="$PWD/$dir/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
    fi
    echo "=== $config: $((SECONDS - started)) s ==="
done
