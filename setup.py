# SPDX-License-Identifier: Apache-2.0
"""Builds the extension lumr._lumr with CMake and places it, liblumr.so and
liblumcore.so inside the package (their run paths are $ORIGIN, so the package
loads from wherever it is installed)."""
import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        configure = [
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DLUMR_TESTS=OFF", "-DLUMR_BENCHMARKS=OFF", "-DLUMR_APPS=OFF", "-DLUMR_PYTHON=ON",
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DCMAKE_INSTALL_RPATH=$ORIGIN",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", build, "--target", "_lumr", "-j", jobs], check=True)

        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        package = os.path.join(build, "python", "lumr")
        built = glob.glob(os.path.join(package, "_lumr*.so"))
        if len(built) != 1:
            raise RuntimeError("the CMake build did not produce lumr/_lumr*.so")
        shutil.copy2(built[0], self.get_ext_fullpath(ext.name))
        # liblumr and liblumcore under their sonames, as the build placed them
        libraries = glob.glob(os.path.join(package, "liblum*.so*"))
        if len(libraries) != 2:
            raise RuntimeError("the CMake build did not place liblumr and liblumcore")
        for lib in libraries:
            shutil.copy2(lib, os.path.join(target, os.path.basename(lib)))


setup(ext_modules=[Extension("lumr._lumr", sources=[])], cmdclass={"build_ext": CMakeBuild})
