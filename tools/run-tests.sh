#!/usr/bin/env bash
# Builds and runs every test three ways: x86-64 optimised, x86-64 with
# AddressSanitizer and UndefinedBehaviorSanitizer, and i386 with SSE2.
# Usage: tools/run-tests.sh [release] [asan] [i386]   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(release asan i386)

for config in "${configs[@]}"; do
    dir=build/$config
    case $config in
        release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
        asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMR_SANITIZE=ON -DLUMR_BENCHMARKS=OFF
                    -DLUMR_APPS=OFF) ;;
        i386) runner=$(tools/i386-runner.sh) ||
                  { echo "this machine cannot run i386 programs" >&2; exit 1; }
              args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
                    -DLUMR_I386_EMULATOR="$runner" -DLUMR_BENCHMARKS=OFF -DLUMR_APPS=OFF) ;;
        *) echo "unknown configuration: $config" >&2; exit 2 ;;
    esac
    echo "=== $config build ==="
    mkdir -p build
    cmake -S . -B "$dir" -G Ninja "${args[@]}" > "$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs"
    echo "=== $config tests ==="
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest -j "$jobs" --output-on-failure --timeout 900)
done
