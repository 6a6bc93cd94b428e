// SPDX-License-Identifier: Apache-2.0
// The per-ray arguments of the shading calls, each described once by its
// name and kind. From a short list of them a call gets its argument checks
// (each error naming the argument), its result arrays, and for every block of
// rays the layout the library reads: 64-byte aligned planes of the block's
// rays padded to a multiple of four, the padding masked off, so that the
// library's four-wide paths run.
#pragma once

#include <array>
#include <initializer_list>
#include <stdexcept>

#include "common.h"
#include "pool.h"

namespace lumrpy {

// What an argument holds for each ray, which fixes its dtype, its shape and
// its planes.
enum class Kind {
    Vec,    // (n, 3) float32: three planes x, y, z, padded with 0
    Float,  // (n,) float32: one plane, padded with 0
    Mask,   // (n,) int32 triangle index, negative for a ray left out: one
            // plane, padded with -1 so that the library leaves the padding out
};

// An argument by name (the one its errors give) and kind.
struct RayArg {
    const char* name;
    Kind kind;
};

// Up to eight entries kept in place: the argument lists of a call and of each
// of its blocks allocate nothing.
template <class T>
class Few {
public:
    Few() = default;
    Few(std::initializer_list<T> items) {
        for (const T& item : items) push_back(item);
    }
    void push_back(T item) {
        if (size_ == items_.size()) throw std::logic_error("more than eight per-ray arguments");
        items_[size_++] = std::move(item);
    }
    size_t size() const { return size_; }
    const T& operator[](size_t i) const { return items_[i]; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + size_; }

private:
    std::array<T, 8> items_;  // entries from size_ on are never read
    size_t size_ = 0;
};

// The array `obj` as an argument of `kind`: float32 (int32 for a mask),
// C-contiguous, (n, 3) or (n,), at most 2^31 - 1 rays. n < 0 takes any
// count, else it must be n. TypeError or ValueError naming the argument.
py::array RequireKind(const py::handle& obj, const char* name, Kind kind, py::ssize_t n = -1);

// The arguments of one block of rays in the library's layout, one plane per
// argument (three for a vector) in the calling thread's kept scratch, found
// by the argument's name.
class RayPlanes {
public:
    RayPlanes(size_t rays, const Few<RayArg>& args);

    size_t rays() const { return rays_; }
    // The count the library is given: the block's rays and the padding.
    int32_t count() const { return static_cast<int32_t>(padded_); }
    const Vec3Planes* vec(const char* name) const { return &slots_[slot(name, Kind::Vec)].planes; }
    float* f(const char* name) const { return slots_[slot(name, Kind::Float)].planes.x; }
    int32_t* mask(const char* name) const {
        return reinterpret_cast<int32_t*>(slots_[slot(name, Kind::Mask)].planes.x);
    }

    // The position of an argument among the args given.
    size_t slot(const char* name, Kind kind) const;
    // Copies the block's rays of the argument at `slot` from the caller's
    // layout (three floats a ray for a vector, else one value) into its
    // planes and pads them; get copies them back out.
    void put(size_t slot, const void* from) const;
    void get(size_t slot, void* to) const;

private:
    struct Slot {
        RayArg arg;
        Vec3Planes planes;  // y and z null for a single plane
    };

    size_t rays_, padded_;
    Scratch memory_;
    Few<Slot> slots_;
};

// The per-ray arrays of one call: its inputs, checked when the call is made,
// and its results, new 64-byte aligned arrays of n rays. A result that bears
// an input's name is that input as the library leaves it in its planes (a
// mask keeps the rays the caller left out as the caller gave them).
class RayCall {
public:
    struct Input {
        const char* name;
        Kind kind;
        py::handle object;
    };
    // Checks the inputs in order (RequireKind): the first fixes the number of
    // rays n, and every later one must hold n.
    RayCall(std::initializer_list<Input> inputs, std::initializer_list<RayArg> results);

    py::ssize_t rays() const { return n_; }
    // One more input, checked by the caller to hold n rays of `kind`. An
    // input is read from the caller's array, which must outlive the call.
    void add(const char* name, Kind kind, const py::array& checked);
    // An input's data, a result's array.
    template <class T>
    const T* data(const char* name) const {
        return reinterpret_cast<const T*>(inputs_[find(inputs_, name)].data);
    }
    const py::object& result(const char* name) const { return arrays_[find(results_, name)]; }

    // Runs call(planes) (the library call, returning its status) on blocks of
    // the rays on `threads` threads (ForEachBlock): before it each block's
    // inputs are laid out in its planes, after it the block's results are
    // copied out. Called with the GIL held; releases it while blocks run.
    template <class F>
    Status run(int threads, F&& call) const {
        const Layout layout = this->layout();
        return ForEachBlock(static_cast<size_t>(n_), threads, [&](size_t first, size_t count) {
            const RayPlanes planes(count, layout.args);
            layout.load(planes, first);
            const Status status = call(planes);
            layout.store(planes, first);
            return status;
        });
    }

private:
    struct Bound {
        RayArg arg;
        const char* data;  // ray 0
        char* to;          // ray 0 of a result, null for an input
    };
    static size_t find(const Few<Bound>& list, const char* name);

    // The planes of a block and where each one's rays come from or go, as
    // plain pointers for the blocks that run without the GIL.
    struct Load {
        size_t slot;
        const char* from;  // ray 0 of the caller's array
        size_t bytes;      // per ray
    };
    struct Store {
        size_t slot;
        char* to;
        size_t bytes;
        const int32_t* given;  // for a mask that is also an input: the caller's
    };
    struct Layout {
        Few<RayArg> args;
        Few<Load> in;
        Few<Store> out;
        void load(const RayPlanes& planes, size_t first) const;
        void store(const RayPlanes& planes, size_t first) const;
    };
    Layout layout() const;

    Few<Bound> inputs_, results_;
    std::array<py::object, 3> arrays_;  // the results' arrays
    py::ssize_t n_ = -1;
};

}  // namespace lumrpy
