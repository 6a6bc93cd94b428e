// SPDX-License-Identifier: Apache-2.0
// What every part of the binding shares: the error type, status handling,
// argument checks that name the argument, and 64-byte aligned result arrays.
#pragma once

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lumr.h"

namespace lumrpy {

namespace py = pybind11;

// Creates lumr.LumrError in the module (called once at import).
void RegisterErrors(py::module_& m);

// Raises LumrError (with .status and .name) for a negative status; returns
// the status otherwise, so warnings reach the caller.
Status Check(Status s, const char* operation);

// ValueError / TypeError naming the argument.
[[noreturn]] void BadValue(const std::string& message);
[[noreturn]] void BadType(const std::string& message);

// Whether two dtypes describe the same element type and byte order. A dtype
// object that arrived through pickling is equal to numpy's own but not the
// same object, so identity is not the test.
inline bool SameDtype(const py::dtype& a, const py::dtype& b) {
    return py::detail::npy_api::get().PyArray_EquivTypes_(a.ptr(), b.ptr());
}

// An array of the given dtype, C-contiguous; anything else is a TypeError
// (the Python layer converts where conversion is safe).
template <class T>
py::array_t<T> Require(const py::handle& obj, const char* name, bool writable = false) {
    if (!py::isinstance<py::array>(obj))
        BadType(std::string(name) + ": expected a numpy array, got " +
                std::string(py::str(obj.get_type().attr("__name__"))));
    py::array a = py::reinterpret_borrow<py::array>(obj);
    if (!SameDtype(a.dtype(), py::dtype::of<T>()))
        BadType(std::string(name) + ": expected dtype " + std::string(py::str(py::dtype::of<T>())) +
                ", got " + std::string(py::str(a.dtype())));
    if (!(a.flags() & py::array::c_style))
        BadValue(std::string(name) + ": expected a C-contiguous array");
    if (writable && !a.writeable()) BadValue(std::string(name) + ": array is read-only");
    return py::reinterpret_borrow<py::array_t<T>>(a);
}

// Checks the number of dimensions and, where a fixed size is given (>= 0),
// the size of each axis.
void RequireShape(const py::array& a, const char* name, std::initializer_list<py::ssize_t> shape,
                  const char* expected);

// A (3,) float32 array: a point, a step or three factors.
py::array_t<float> RequirePoint(const py::handle& obj, const char* name);

// The origins of n rays: one (3,) float32 point for all of them, or (n, 3),
// one per ray (tell them apart by ndim()).
py::array_t<float> RequireOrigins(const py::handle& obj, py::ssize_t n);

// A new C-contiguous array whose data start on a 64-byte boundary, so the
// library's four-wide paths see aligned rows.
py::array NewAligned(const py::dtype& dtype, const std::vector<py::ssize_t>& shape);
template <class T>
py::array_t<T> NewAligned(const std::vector<py::ssize_t>& shape) {
    return py::reinterpret_steal<py::array_t<T>>(NewAligned(py::dtype::of<T>(), shape).release());
}

// A count that the library takes as int32.
int32_t ToInt32(py::ssize_t n, const char* name);

// Scratch memory for one call, 64-byte aligned, released on every path.
// With a slot (0 or 1), the block is kept per thread for the next call of
// that thread (up to 256 MiB): fresh pages cost more than the copies into
// them, so per-ray layout buffers are reused.
class Scratch {
public:
    explicit Scratch(size_t bytes, int slot = -1);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    void* data() const { return data_; }
    template <class T>
    T* as() const {
        return static_cast<T*>(data_);
    }

private:
    void* data_;
    bool owned_;
};

void RegisterVolume(py::module_& m);
void RegisterScene(py::module_& m);
void RegisterSh(py::module_& m);
void RegisterShading(py::module_& m);

}  // namespace lumrpy
