// SPDX-License-Identifier: Apache-2.0
#include "ray_args.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lumrpy {

namespace {

// Whether two argument names are the same. Each call writes its names as
// literals, which the compiler keeps once per file: the addresses answer
// first, so a lookup by name costs next to nothing.
bool SameName(const char* a, const char* b) {
    // Comparing first characters before calling strcmp means names that differ in their first
    // letter are told apart without a call.
    return a == b || (a[0] == b[0] && std::strcmp(a, b) == 0);
}

// A vector is three planes and three floats (12 bytes) a ray in the caller's (n, 3) array; a float
// or a mask is one plane and one 4-byte value a ray.
int PlanesOf(Kind kind) { return kind == Kind::Vec ? 3 : 1; }
size_t BytesPerRay(Kind kind) { return kind == Kind::Vec ? 12 : 4; }

}  // namespace

// With n = -1, RequireShape gets a negative size and takes any count; with n >= 0 the first axis
// must equal it.
py::array RequireKind(const py::handle& obj, const char* name, Kind kind, py::ssize_t n) {
    const bool counted = n >= 0;
    // Only a mask is int32; both other kinds are float32.
    py::array a = kind == Kind::Mask ? py::array(Require<int32_t>(obj, name))
                                     : py::array(Require<float>(obj, name));
    if (kind == Kind::Vec)
        RequireShape(a, name, {n, 3}, counted ? "(n, 3) with n rays" : "(n, 3)");
    else
        RequireShape(a, name, {n}, counted ? "(n,) with one entry per ray" : "(n,)");
    // Only the check is wanted: the ray count must fit the int32 count the library takes.
    ToInt32(a.shape(0), name);
    return a;
}

// ------------------------------------------------------------- RayPlanes --

namespace {

// One Vec and two Float arguments, for example, give five planes.
size_t PlaneCount(const Few<RayArg>& args) {
    size_t planes = 0;
    for (const RayArg& a : args) planes += PlanesOf(a.kind);
    return planes;
}

// Floats between planes: whole cache lines, so every plane is 64-byte aligned.
size_t Stride(size_t rays) { return (rays + 15) & ~size_t(15); }

}  // namespace

// padded_ rounds up to a multiple of four, so 13 rays give 16. Stride rounds up to a multiple of
// 16, so padding never leaves its plane. Thirteen rays with one Vec and one Mask take 4 planes of
// 16 floats, 256 bytes, in the thread's kept scratch slot 0.
RayPlanes::RayPlanes(size_t rays, const Few<RayArg>& args)
    : rays_(rays),
      padded_((rays + 3) & ~size_t(3)),
      memory_(Stride(rays) * 4 * PlaneCount(args), 0) {
    // Planes follow one another in the order of args, a vector's x, y and z planes side by side.
    float* next = memory_.as<float>();
    for (const RayArg& a : args) {
        Vec3Planes planes = {next, nullptr, nullptr};
        if (a.kind == Kind::Vec) {
            planes.y = next + Stride(rays);
            planes.z = next + 2 * Stride(rays);
        }
        next += PlanesOf(a.kind) * Stride(rays);
        // slots_ keeps the order of args, so a slot number is the argument's position in the list;
        // Layout relies on this when it records slots.
        slots_.push_back({a, planes});
    }
}

// The pointer-equality pass is tried first, then a full string comparison. The kind must match
// too. A miss is a logic_error, a binding mistake rather than bad user input.
size_t RayPlanes::slot(const char* name, Kind kind) const {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].arg.name == name && slots_[i].arg.kind == kind) return i;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (SameName(slots_[i].arg.name, name) && slots_[i].arg.kind == kind) return i;
    throw std::logic_error(std::string("no per-ray argument ") + name + " of this kind");
}

// A vector is moved from interleaved x, y, z per ray into three separate planes. Zeros pad the
// floats; -1 pads a mask so the library leaves the padding rays out.
void RayPlanes::put(size_t slot, const void* from) const {
    const Slot& s = slots_[slot];
    if (s.arg.kind == Kind::Vec) {
        const float* v = static_cast<const float*>(from);
        float* c[3] = {s.planes.x, s.planes.y, s.planes.z};
        for (size_t j = 0; j < rays_; ++j)
            for (int k = 0; k < 3; ++k) c[k][j] = v[3 * j + k];
        for (int k = 0; k < 3; ++k) std::fill(c[k] + rays_, c[k] + padded_, 0.0f);
    } else if (s.arg.kind == Kind::Float) {
        const float* v = static_cast<const float*>(from);
        std::copy(v, v + rays_, s.planes.x);
        std::fill(s.planes.x + rays_, s.planes.x + padded_, 0.0f);
    } else {
        const int32_t* v = static_cast<const int32_t*>(from);
        int32_t* m = reinterpret_cast<int32_t*>(s.planes.x);
        std::copy(v, v + rays_, m);
        std::fill(m + rays_, m + padded_, -1);
    }
}

// Only the block's real rays are copied back; the padding is dropped.
void RayPlanes::get(size_t slot, void* to) const {
    const Slot& s = slots_[slot];
    if (s.arg.kind == Kind::Vec) {
        float* v = static_cast<float*>(to);
        const float* c[3] = {s.planes.x, s.planes.y, s.planes.z};
        for (size_t j = 0; j < rays_; ++j)
            for (int k = 0; k < 3; ++k) v[3 * j + k] = c[k][j];
    } else {
        // A float plane or a mask: four bytes a ray either way.
        std::memcpy(to, s.planes.x, rays_ * 4);
    }
}

// --------------------------------------------------------------- RayCall --

RayCall::RayCall(std::initializer_list<Input> inputs, std::initializer_list<RayArg> results) {
    // n_ starts at -1, so the first input accepts any count and fixes n; every later input must
    // then match it.
    for (const Input& in : inputs) {
        const py::array a = RequireKind(in.object, in.name, in.kind, n_);
        if (n_ < 0) n_ = a.shape(0);
        add(in.name, in.kind, a);
    }
    for (const RayArg& r : results) {
        const py::dtype dtype =
            r.kind == Kind::Mask ? py::dtype::of<int32_t>() : py::dtype::of<float>();
        py::array a = NewAligned(dtype, r.kind == Kind::Vec ? std::vector<py::ssize_t>{n_, 3}
                                                            : std::vector<py::ssize_t>{n_});
        char* to = static_cast<char*>(a.mutable_data());
        // arrays_ has room for three arrays, so this check runs before the write.
        if (results_.size() == arrays_.size()) throw std::logic_error("more than three results");
        arrays_[results_.size()] = std::move(a);
        // The data and to fields both point at ray 0 of the new result array.
        results_.push_back({r, to, to});
    }
}

// Only the raw data pointer is kept, so the array itself must stay alive for the whole call.
void RayCall::add(const char* name, Kind kind, const py::array& checked) {
    inputs_.push_back({{name, kind}, static_cast<const char*>(checked.data()), nullptr});
}

// The lookup matches by name alone, not by kind.
size_t RayCall::find(const Few<Bound>& list, const char* name) {
    for (size_t i = 0; i < list.size(); ++i)
        if (SameName(list[i].arg.name, name)) return i;
    throw std::logic_error(std::string("no per-ray array ") + name);
}

// Inputs take slots 0 onward in input order; each result not named as an input gets the next free
// slot. For example, inputs d (Vec) and hit (Mask) with results hit and color give args d, hit,
// color. hit is stored from slot 1 with the caller's mask as given, and color from slot 2.
RayCall::Layout RayCall::layout() const {
    Layout layout;
    for (const Bound& in : inputs_) {
        layout.in.push_back({layout.args.size(), in.data, BytesPerRay(in.arg.kind)});
        layout.args.push_back(in.arg);
    }
    for (const Bound& r : results_) {
        Store out = {layout.args.size(), r.to, BytesPerRay(r.arg.kind), nullptr};
        // A result named as an input is read back from the input's planes.
        for (const Load& in : layout.in)
            if (SameName(layout.args[in.slot].name, r.arg.name)) {
                out.slot = in.slot;
                if (r.arg.kind == Kind::Mask) out.given = reinterpret_cast<const int32_t*>(in.from);
            }
        // A slot still equal to args.size() means no input bore the result's name.
        if (out.slot == layout.args.size()) layout.args.push_back(r.arg);
        layout.out.push_back(out);
    }
    return layout;
}

// A block starting at ray 64 reads a vector input from byte 64 * 12 = 768 of the caller's array.
void RayCall::Layout::load(const RayPlanes& planes, size_t first) const {
    for (const Load& l : in) planes.put(l.slot, l.from + first * l.bytes);
}

// For a mask that was also an input, any ray the caller gave as negative gets the caller's value
// back, whatever the library left in its plane.
void RayCall::Layout::store(const RayPlanes& planes, size_t first) const {
    for (const Store& s : out) {
        planes.get(s.slot, s.to + first * s.bytes);
        if (!s.given) continue;
        int32_t* mask = reinterpret_cast<int32_t*>(s.to) + first;
        for (size_t j = 0; j < planes.rays(); ++j)
            if (s.given[first + j] < 0) mask[j] = s.given[first + j];
    }
}

}  // namespace lumrpy
