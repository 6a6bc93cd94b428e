// SPDX-License-Identifier: Apache-2.0
#include "common.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace lumrpy {

namespace {

// Holds the LumrError class that RegisterErrors creates, so RegisterErrors must run before Check
// raises anything.
py::object& ErrorType() {
    static py::object type;
    return type;
}


}  // namespace

void RegisterErrors(py::module_& m) {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    py::exec(R"(
class LumrError(RuntimeError):
    """A lumr operation returned an error status (a negative value).

    .status is the number, .name its name (for example "StatusBadSize"),
    .operation the C operation that returned it."""

    def __init__(self, message, status=0, name="", operation=""):
        super().__init__(message)
        self.status = status
        self.name = name
        self.operation = operation

    def __reduce__(self):
        return (type(self), (self.args[0], self.status, self.name, self.operation))
)",
             ns);
    py::object type = ns["LumrError"];
    // Pickle finds a class through its module and name, so instances pickle and display as
    // lumr.LumrError, and __reduce__ keeps the status fields across pickling.
    type.attr("__module__") = "lumr";
    ErrorType() = type;
    m.attr("LumrError") = type;

    // Every status the header names: its values lie within -64 .. 64.
    py::dict names;
    // Values for which lumrStatusText answers "StatusUnknown" are skipped, so STATUS_NAMES maps
    // only named statuses.
    for (int value = -64; value <= 64; ++value) {
        const char* name = lumrStatusText(static_cast<Status>(value), nullptr);
        if (std::strcmp(name, "StatusUnknown") != 0) names[py::int_(value)] = name;
    }
    m.attr("STATUS_NAMES") = names;
}


// Non-negative statuses come back unchanged, so a positive result such as a count passes straight
// through.
Status Check(Status s, const char* operation) {
    if (s >= 0) return s;
    const char* meaning = nullptr;
    const char* name = lumrStatusText(s, &meaning);
    const std::string message = std::string(operation) + " failed: " + name + " (" +
                                std::to_string(s) + "), " + meaning;
    py::object error = ErrorType()(message, s, name, operation);
    // Setting the built instance as the Python error keeps its status, name and operation
    // attributes once pybind11 rethrows it.
    PyErr_SetObject(ErrorType().ptr(), error.ptr());
    throw py::error_already_set();
}

void BadValue(const std::string& message) { throw py::value_error(message); }
void BadType(const std::string& message) { throw py::type_error(message); }

// A negative entry in shape matches any length on that axis, while ndim must match exactly: {-1,
// 3} accepts (5, 3) and rejects (5, 4) or (5, 3, 1).
void RequireShape(const py::array& a, const char* name, std::initializer_list<py::ssize_t> shape,
                  const char* expected) {
    bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
    py::ssize_t axis = 0;
    for (py::ssize_t n : shape) {
        if (!ok) break;
        if (n >= 0 && a.shape(axis) != n) ok = false;
        ++axis;
    }
    if (ok) return;
    std::string got = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        got += std::to_string(a.shape(i)) + (i + 1 < a.ndim() || a.ndim() == 1 ? ", " : "");
    got += ")";
    BadValue(std::string(name) + ": expected shape " + expected + ", got " + got);
}

py::array_t<float> RequirePoint(const py::handle& obj, const char* name) {
    auto point = Require<float>(obj, name);
    RequireShape(point, name, {3}, "(3,)");
    return point;
}

// A 1-D array must be (3,); any other rank must be exactly (n, 3).
py::array_t<float> RequireOrigins(const py::handle& obj, py::ssize_t n) {
    auto origins = Require<float>(obj, "origins");
    if (origins.ndim() == 1)
        RequireShape(origins, "origins", {3}, "(3,) or (n, 3)");
    else
        RequireShape(origins, "origins", {n, 3}, "(3,) or (n, 3)");
    return origins;
}

constexpr size_t kHugePage = size_t(2) << 20;

py::array NewAligned(const py::dtype& dtype, const std::vector<py::ssize_t>& shape) {
    size_t count = 1;
    for (py::ssize_t n : shape) count *= static_cast<size_t>(n);
    // Rounding up to 64 bytes: 10 float32 items give 40 bytes, which becomes 64.
    size_t bytes = (count * dtype.itemsize() + 63) & ~size_t(63);
    // A large result is placed on 2 MiB boundaries and offered to the kernel
    // for huge pages: first touching a fresh array otherwise costs a page
    // fault per 4 KiB, which for big results takes longer than the work.
    const bool large = bytes >= kHugePage;
    const size_t alignment = large ? kHugePage : 64;
    // aligned_alloc wants a size that is a multiple of the alignment, so 3 MiB is rounded up to 4
    // MiB.
    if (large) bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // An empty array still gets 64 bytes, so a zero size is never requested.
    void* data = std::aligned_alloc(alignment, bytes ? bytes : 64);
    if (!data) throw std::bad_alloc();
    if (large) madvise(data, bytes, MADV_HUGEPAGE);  // only advice: failure changes nothing
    // The capsule frees the buffer when NumPy drops the array. Empty strides give a C-contiguous
    // layout.
    py::capsule owner(data, [](void* p) { std::free(p); });
    return py::array(dtype, shape, {}, data, owner);
}

int32_t ToInt32(py::ssize_t n, const char* name) {
    if (n > INT32_MAX)
        BadValue(std::string(name) + ": more than 2^31 - 1 elements is beyond the library");
    return static_cast<int32_t>(n);
}

namespace {

// Requests above 256 MiB never use a kept block.
constexpr size_t kKeptScratch = size_t(256) << 20;

struct KeptBlock {
    void* data = nullptr;
    size_t size = 0;
    bool busy = false;
    ~KeptBlock() { std::free(data); }
};
// One reusable block per slot and per thread. The destructor frees it when the thread ends.
thread_local KeptBlock kept[2];

void* Allocate(size_t bytes) {
    // 100 bytes round to 128, plus 64 of padding, giving 192.
    void* p = std::aligned_alloc(64, ((bytes + 63) & ~size_t(63)) + 64);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

Scratch::Scratch(size_t bytes, int slot) : data_(nullptr), owned_(true) {
    // A kept block is used only when it is free; a second live Scratch on the same slot gets its
    // own allocation.
    if (slot >= 0 && slot < 2 && bytes <= kKeptScratch && !kept[slot].busy) {
        KeptBlock& k = kept[slot];
        // The block only grows and never shrinks. It is emptied before reallocation, so if
        // Allocate throws, it is left with no dangling pointer.
        if (k.size < bytes) {
            std::free(k.data);
            k.data = nullptr;
            k.size = 0;
            k.data = Allocate(bytes);
            k.size = bytes;
        }
        k.busy = true;
        data_ = k.data;
        owned_ = false;
        return;
    }
    data_ = Allocate(bytes);
}

Scratch::~Scratch() {
    if (owned_) {
        std::free(data_);
        return;
    }
    // A borrowed block is returned by matching its pointer against both slots.
    for (KeptBlock& k : kept)
        if (k.data == data_) k.busy = false;
}

}  // namespace lumrpy
