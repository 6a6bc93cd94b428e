# SPDX-License-Identifier: Apache-2.0
# The project's commands. Each first installs the Debian packages its group
# needs and this machine lacks (tools/install-deps.sh GROUP...), then builds
# with CMake and Ninja in build/release; the real test meshes are fetched once
# into the user's cache folder (tools/fetch_meshes.py).
JOBS ?= $(shell nproc)
export JOBS

# build/release with the parts a command needs; the others are switched off,
# so that a command never needs a package outside its groups.
configure = cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMR_APPS=ON
parts_off = -DLUMR_TESTS=OFF -DLUMR_BENCHMARKS=OFF -DLUMR_PYTHON=OFF -DLUMR_PEERS=OFF

.PHONY: all python meshes test check demo bench bench-peers install package clean fuzz scale-demo

# The libraries, the host programs and the examples.
all:
	@tools/install-deps.sh build
	$(configure) $(parts_off)
	cmake --build build/release -j $(JOBS)

# The Python package as well, in build/release/python.
python:
	@tools/install-deps.sh build python
	$(configure) $(parts_off) -DLUMR_PYTHON=ON
	cmake --build build/release -j $(JOBS)

# The real triangle meshes of the tests, benchmarks and examples.
meshes:
	@tools/install-deps.sh build
	@tools/fetch_meshes.py

# Every test, five builds: release (x86-64 optimised), asan (x86-64 with
# ASan+UBSan), i386 (SSE2), tsan (the concurrency suite under ThreadSanitizer)
# and fuzz (a short run of every libFuzzer target); after each build, the check
# that tools/install-deps.sh installs every package the build used.
test:
	@tools/install-deps.sh build python test
	tools/run-tests.sh

# The quick loop while changing the code: the release build, its tests and the
# Python tests.
check:
	@tools/install-deps.sh build python test
	tools/run-tests.sh release

# The main job: render the built-in scene and process the built-in volume
# phantom, leaving out/scene.png and out/volume.png.
demo: all
	build/release/apps/lumr-render -o out/scene.png
	build/release/apps/lumr-volume resize --factors 1.5 --interp catmullrom \
		-o out/volume.nii.gz -m out/volume.png

# lumr on Dask: a 1 GiB zarr volume resized and smoothed on two 256 MB
# workers (python/lumr/dask; docs/dask.md).
scale-demo: python
	PYTHONPATH=$(CURDIR)/build/release/python /usr/bin/python3 examples/python/scale_demo.py out/scale-demo

# Benchmarks (Google Benchmark), optimised x86-64 build.
bench: meshes
	@tools/install-deps.sh build bench
	$(configure) $(parts_off) -DLUMR_BENCHMARKS=ON
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/lumr_*_bench; do echo "=== $$b"; $$b; done

# Peer comparisons (bench/peers, docs/performance.md): the same rays through
# Embree 3 on four views of each mesh, one thread, at each instruction-set
# level with Embree held to the same level (a level the machine lacks falls
# back to the widest it has), then on all cores; the volume and SH rows
# through the Python package against OpenCV, VTK and numpy, one thread at
# each level, then the volume rows on all cores.
bench-peers: meshes
	@tools/install-deps.sh build python peers
	$(configure) $(parts_off) -DLUMR_PYTHON=ON -DLUMR_PEERS=ON
	cmake --build build/release -j $(JOBS)
	@for isa in avx512 avx2 sse2; do LUMR_ISA=$$isa build/release/bench/peers/lumr_peer_embree; echo; done
	@build/release/bench/peers/lumr_peer_embree --threads $(JOBS); echo
	@for isa in avx512 avx2 sse2; do LUMR_ISA=$$isa PYTHONPATH=build/release/python \
		/usr/bin/python3 bench/peers/volume_sh_peers.py; echo; done
	@PYTHONPATH=build/release/python /usr/bin/python3 bench/peers/volume_sh_peers.py --threads $(JOBS)

# `make install` and `make package` build only what they install (the
# libraries and host programs), each in a build folder of its own.
DIST_OPTIONS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMR_APPS=ON $(parts_off)

install:
	@tools/install-deps.sh build
	cmake -S . -B build/install $(DIST_OPTIONS) $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX=$(PREFIX))
	cmake --build build/install -j $(JOBS)
	cmake --install build/install

# Debian packages under /usr (libraries in the multiarch folder):
# build/package/liblumr8_<version>_<arch>.deb (the runtime libraries),
# liblumr-dev_... (headers, CMake and pkg-config files, the reference) and
# lumr-tools_... (the host programs).
package:
	@tools/install-deps.sh build
	cmake -S . -B build/package $(DIST_OPTIONS) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB

clean:
	rm -rf build

# Every fuzz target for FUZZ_SECONDS (default 300) each.
FUZZ_SECONDS ?= 300
fuzz:
	@tools/install-deps.sh build test
	FUZZ_SECONDS=$(FUZZ_SECONDS) tools/run-tests.sh fuzz
