# SPDX-License-Identifier: Apache-2.0
# The project's commands. Each first installs what a fresh Debian machine
# lacks (tools/install-deps.sh), then builds with CMake and Ninja.
JOBS ?= $(shell nproc)
export JOBS

.PHONY: all deps test demo bench bench-peers install clean fuzz scale-demo

all: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

deps:
	@tools/install-deps.sh

# Every test, five builds: release (x86-64 optimised), asan (x86-64 with
# ASan+UBSan), i386 (SSE2), tsan (the concurrency suite under ThreadSanitizer)
# and fuzz (a short run of every libFuzzer target); after each build, the check
# that tools/install-deps.sh installs every package the build used.
test: deps
	tools/run-tests.sh

# The main job: render the built-in scene and process the built-in volume
# phantom, leaving out/scene.png and out/volume.png.
demo: all
	build/release/apps/lumr-render -o out/scene.png
	build/release/apps/lumr-volume resize --factors 1.5 --interp catmullrom \
		-o out/volume.nii.gz -m out/volume.png

# lumr on Dask: a 1 GiB zarr volume resized and smoothed on two 256 MB
# workers (python/lumr/dask; figures in the README).
scale-demo: all
	PYTHONPATH=$(CURDIR)/build/release/python /usr/bin/python3 examples/python/scale_demo.py out/scale-demo

# Benchmarks (Google Benchmark), optimised x86-64 build.
bench: all
	@for b in build/release/bench/lumr_*_bench; do echo "=== $$b"; $$b; done

# Peer comparisons (bench/peers): the same rays through Embree 3, one
# thread, at each instruction-set level (a level the machine lacks falls
# back to the widest it has).
# The volume and SH rows go through the Python package against OpenCV, VTK
# and numpy (Debian python3-opencv, python3-vtk9).
bench-peers: all
	@for isa in avx512 avx2 sse2; do LUMR_ISA=$$isa build/release/bench/peers/lumr_peer_embree; echo; done
	@for isa in avx512 sse2; do LUMR_ISA=$$isa PYTHONPATH=build/release/python \
		/usr/bin/python3 bench/peers/volume_sh_peers.py; echo; done

# `make install` and `make package` build only what they install (the
# libraries and host programs), each in a build folder of its own.
DIST_OPTIONS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMR_TESTS=OFF -DLUMR_BENCHMARKS=OFF \
	-DLUMR_PYTHON=OFF

install: deps
	cmake -S . -B build/install $(DIST_OPTIONS) $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX=$(PREFIX))
	cmake --build build/install -j $(JOBS)
	cmake --install build/install

# Debian packages under /usr (libraries in the multiarch folder):
# build/package/liblumr8_<version>_<arch>.deb (the runtime libraries),
# liblumr-dev_... (headers, CMake and pkg-config files, the reference) and
# lumr-tools_... (the host programs).
.PHONY: package
package: deps
	cmake -S . -B build/package $(DIST_OPTIONS) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB

clean:
	rm -rf build

# Every fuzz target for FUZZ_SECONDS (default 300) each.
FUZZ_SECONDS ?= 300
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) tools/run-tests.sh fuzz
