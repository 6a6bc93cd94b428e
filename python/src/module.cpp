// SPDX-License-Identifier: Apache-2.0
// lumr._lumr: the extension module. Low-level calls mirror the C operations
// argument for argument (checked so that no input can make the library read
// or write outside the arrays given); the package's numpy-facing functions
// are thin layers over them.
#include "common.h"
#include "lumr.hpp"
#include "pool.h"

namespace py = pybind11;

PYBIND11_MODULE(_lumr, m) {
    m.doc() = "Low-level binding of the lumr C library (use the lumr package).";
    lumrpy::RegisterErrors(m);
    lumrpy::RegisterPool(m);

    m.def(
        "library_version",
        []() {
            const LibVersion* v = lumrGetLibVersion();
            return py::make_tuple(
                v->versionMajor, v->versionMinor, v->versionPatch, v->revision,
                std::string(v->cpuTag, strnlen(v->cpuTag, 4)), v->nameText ? v->nameText : "",
                v->versionText ? v->versionText : "", v->dateText ? v->dateText : "");
        },
        "The version record as a tuple (major, minor, patch, revision, cpu_tag, name, "
        "version, date).");

    // Chosen at import, from the environment the library chose from when it
    // loaded just before this module, by the same code (lumr.hpp).
    const lumr::Level level = lumr::activeLevel();
    m.def(
        "isa", [level]() { return lumr::levelName(level); },
        "The instruction-set level the library's kernels run at: 'sse2', 'avx2' or 'avx512'.");

    lumrpy::RegisterVolume(m);
    lumrpy::RegisterScene(m);
    lumrpy::RegisterSh(m);
    lumrpy::RegisterShading(m);
}
