// SPDX-License-Identifier: Apache-2.0
// Spherical harmonics: basis, one band, projection and reconstruction for
// (N, 3) directions. The directions are split into the three planes the
// library reads; the evaluation state is built per call (at most 1120 bytes).
#include <string>

#include "common.h"
#include "pool.h"

namespace lumrpy {

namespace {

constexpr uint32_t kMaxOrder = 15;

// Three planes x, y, z of the directions (N, 3), 64-byte aligned.
class DirectionPlanes {
public:
    DirectionPlanes(const float* d, size_t n)
        : n_(n), memory_(3 * ((n + 15) & ~size_t(15)) * 4, 0) {
        const size_t stride = (n + 15) & ~size_t(15);
        for (int k = 0; k < 3; ++k) planes_[k] = memory_.as<float>() + k * stride;
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) planes_[k][i] = d[3 * i + k];
    }
    const float* x() const { return planes_[0]; }
    const float* y() const { return planes_[1]; }
    const float* z() const { return planes_[2]; }

private:
    size_t n_;
    Scratch memory_;
    float* planes_[3];
};

// An initialised SHState of the given type for degrees up to order.
class State {
public:
    State(uint32_t order, uint32_t type) : memory_(64 * 32) {
        int32_t size = 0;
        Check(lumrSHGetSize_32f(order, static_cast<int32_t>(type), &size), "lumrSHGetSize_32f");
        if (static_cast<size_t>(size) > 64 * 32) BadValue("order: state larger than expected");
        Check(lumrSHInit_32f(memory_.as<SHState>(), order, type), "lumrSHInit_32f");
    }
    const SHState* get() const { return memory_.as<SHState>(); }

private:
    Scratch memory_;
};

py::array_t<float> Directions(const py::handle& obj) {
    auto d = Require<float>(obj, "directions");
    RequireShape(d, "directions", {-1, 3}, "(n, 3)");
    ToInt32(d.shape(0), "directions");
    return d;
}

void CheckOrder(uint32_t order, const char* name) {
    if (order > kMaxOrder)
        BadValue(std::string(name) + ": expected 0..15, got " + std::to_string(order));
}

// With outObj None the basis goes to a new aligned array; otherwise into
// outObj, a writable C-contiguous (n, K) float32 array (a caller's buffer
// reused across calls saves the fresh pages, which cost more than the work).
py::tuple Basis(const py::handle& dirObj, uint32_t order, uint32_t type, const py::handle& outObj,
                int threads) {
    CheckOrder(order, "order");
    auto d = Directions(dirObj);
    const py::ssize_t n = d.shape(0), k = (order + 1) * (order + 1);
    py::array_t<float> basis;
    if (outObj.is_none()) {
        basis = NewAligned<float>({n, k});
    } else {
        basis = Require<float>(outObj, "out", true);
        RequireShape(basis, "out", {n, k}, "(n, (order + 1)**2)");
    }
    if (n == 0) return py::make_tuple(basis, 0);
    State state(order, type);
    const float* dp = d.data();
    float* out = basis.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        DirectionPlanes p(dp + 3 * first, count);
        return lumrSH_32f(p.x(), p.y(), p.z(), static_cast<int32_t>(count), out + first * k, order,
                          state.get());
    });
    return py::make_tuple(basis, Check(s, "lumrSH_32f"));
}

py::tuple Band(const py::handle& dirObj, uint32_t band) {
    CheckOrder(band, "band");
    auto d = Directions(dirObj);
    const py::ssize_t n = d.shape(0);
    auto basis = NewAligned<float>({n, static_cast<py::ssize_t>(2 * band + 1)});
    if (n == 0) return py::make_tuple(basis, 0);
    const float* dp = d.data();
    float* out = basis.mutable_data();
    Status s;
    {
        py::gil_scoped_release release;
        DirectionPlanes p(dp, static_cast<size_t>(n));
        s = lumrSHBand_32f(p.x(), p.y(), p.z(), static_cast<int32_t>(n), out, band);
    }
    return py::make_tuple(basis, Check(s, "lumrSHBand_32f"));
}

// coeffs: (channels, K) float32, added to in place; values (N,) or (N, 3).
// The directions are summed in blocks of `block` (fixed by the caller, not by
// the thread count): the first block adds straight into coeffs, each later
// block into zeroed sums of its own, which are then added to coeffs in block
// order. So every thread count gives the same bytes, and a call of at most
// one block is the library's single call.
Status Project(const py::handle& dirObj, const py::handle& valuesObj, const py::handle& coeffObj,
               uint32_t order, uint32_t type, size_t block, int threads) {
    CheckOrder(order, "order");
    auto d = Directions(dirObj);
    auto values = Require<float>(valuesObj, "values");
    auto coeffs = Require<float>(coeffObj, "coefficients", true);
    const py::ssize_t n = d.shape(0), k = (order + 1) * (order + 1);
    const bool three = values.ndim() == 2;
    if (three)
        RequireShape(values, "values", {n, 3}, "(n,) or (n, 3)");
    else
        RequireShape(values, "values", {n}, "(n,) or (n, 3)");
    RequireShape(coeffs, "coefficients", {three ? 3 : 1, k}, three ? "(3, K)" : "(1, K)");
    if (n == 0) return 0;
    State state(order, type);
    const float* dp = d.data();
    const float* v = values.data();
    float* c = coeffs.mutable_data();
    if (block < 1) BadValue("block: expected at least one direction per block");
    const size_t channels = three ? 3 : 1, sums = channels * static_cast<size_t>(k);
    const size_t blocks = (static_cast<size_t>(n) + block - 1) / block;
    std::vector<float> partial((blocks - 1) * sums, 0.0f);
    const Status s = RunPieces(blocks, threads, [&](size_t i) {
        const size_t first = i * block, count = std::min(block, static_cast<size_t>(n) - first);
        float* into = i == 0 ? c : partial.data() + (i - 1) * sums;
        DirectionPlanes p(dp + 3 * first, count);
        if (three) {
            float* planes[3] = {into, into + k, into + 2 * k};
            return lumrSHTFwd_32f_C3P3I(p.x(), p.y(), p.z(), v + 3 * first,
                                        static_cast<int32_t>(count), planes, order, state.get());
        }
        return lumrSHTFwd_32f_C1I(p.x(), p.y(), p.z(), v + first, static_cast<int32_t>(count), into,
                                  order, state.get());
    });
    Check(s, "lumrSHTFwd_32f");
    for (size_t i = 1; i < blocks; ++i)
        for (size_t j = 0; j < sums; ++j) c[j] += partial[(i - 1) * sums + j];
    return s;
}

// coeffs: (channels, K) with channels 1 or 3; returns values (N,) or (N, 3).
py::tuple Evaluate(const py::handle& coeffObj, uint32_t order, const py::handle& dirObj,
                   uint32_t type, int threads) {
    CheckOrder(order, "order");
    auto d = Directions(dirObj);
    auto coeffs = Require<float>(coeffObj, "coefficients");
    const py::ssize_t n = d.shape(0), k = (order + 1) * (order + 1);
    const bool three = coeffs.ndim() == 2 && coeffs.shape(0) == 3;
    RequireShape(coeffs, "coefficients", {three ? 3 : 1, k}, "(1, K) or (3, K)");
    std::vector<py::ssize_t> shape = {n};
    if (three) shape.push_back(3);
    auto values = NewAligned<float>(shape);
    if (n == 0) return py::make_tuple(values, 0);
    State state(order, type);
    const float* dp = d.data();
    const float* c = coeffs.data();
    float* out = values.mutable_data();
    const Status s = ForEachBlock(n, threads, [&](size_t first, size_t count) {
        DirectionPlanes p(dp + 3 * first, count);
        if (three) {
            const float* planes[3] = {c, c + k, c + 2 * k};
            return lumrSHTInv_32f_P3C3(planes, order, p.x(), p.y(), p.z(), out + 3 * first,
                                       static_cast<int32_t>(count), state.get());
        }
        return lumrSHTInv_32f_C1(c, order, p.x(), p.y(), p.z(), out + first,
                                 static_cast<int32_t>(count), state.get());
    });
    return py::make_tuple(values, Check(s, "lumrSHTInv_32f"));
}

}  // namespace

void RegisterSh(py::module_& m) {
    using namespace pybind11::literals;
    m.def("sh_basis", &Basis, "directions"_a, "order"_a, "type"_a, "out"_a = py::none(),
          "threads"_a = 1,
          "lumrSH_32f: (n, (order+1)^2) basis values; type 0 closed forms, 1 recurrence; into "
          "out when given. Returns (basis, status).");
    m.def("sh_band", &Band, "directions"_a, "band"_a,
          "lumrSHBand_32f: (n, 2 band + 1) values of one degree. Returns (basis, status).");
    m.def("sh_project", &Project, "directions"_a, "values"_a, "coefficients"_a, "order"_a, "type"_a,
          "block"_a, "threads"_a = 1,
          "lumrSHTFwd_32f_C1I / _C3P3I: adds sum of value * basis to coefficients (1 or 3, K),\n"
          "summing blocks of `block` directions apart and adding them in order.");
    m.def("sh_evaluate", &Evaluate, "coefficients"_a, "order"_a, "directions"_a, "type"_a,
          "threads"_a = 1,
          "lumrSHTInv_32f_C1 / _P3C3: values (n,) or (n, 3). Returns (values, status).");
}

}  // namespace lumrpy
