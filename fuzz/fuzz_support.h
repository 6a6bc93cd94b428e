// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the fuzz targets: typed draws from the fuzzer's bytes and
// aligned buffers whose sizes follow from the drawn arguments.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "lumr.h"

namespace lumrfuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data, size) {}

    int32_t intIn(int32_t lo, int32_t hi) { return p_.ConsumeIntegralInRange<int32_t>(lo, hi); }
    uint32_t pick(uint32_t n) { return p_.ConsumeIntegralInRange<uint32_t>(0, n - 1); }
    bool flag() { return p_.ConsumeBool(); }
    // True for about one draw in `n`: used to pass a null pointer.
    bool rarely(uint32_t n = 16) { return pick(n) == 0; }
    size_t remaining() { return p_.remaining_bytes(); }

    // Ordinary values most of the time, and now and then zeros, signed
    // zeros, huge and tiny magnitudes, infinities and NaN.
    float anyFloat() {
        switch (pick(12)) {
            case 0:
                return 0.0f;
            case 1:
                return -0.0f;
            case 2:
                return std::numeric_limits<float>::infinity();
            case 3:
                return -std::numeric_limits<float>::infinity();
            case 4:
                return std::numeric_limits<float>::quiet_NaN();
            case 5:
                return std::numeric_limits<float>::max() * (flag() ? 1 : -1);
            case 6:
                return std::numeric_limits<float>::denorm_min();
            case 7:
                return 1e-30f * floatIn(-1, 1);
            default:
                return floatIn(-10.0f, 10.0f);
        }
    }
    float floatIn(float lo, float hi) { return p_.ConsumeFloatingPointInRange<float>(lo, hi); }
    double doubleIn(double lo, double hi) { return p_.ConsumeFloatingPointInRange<double>(lo, hi); }

private:
    FuzzedDataProvider p_;
};

// 64-byte aligned storage, optionally offset by a few elements so that both
// the four-wide and the element-wise paths run.
template <class T>
class Buffer {
public:
    Buffer(size_t count, size_t offset = 0) : count_(count), offset_(offset) {
        size_t bytes = ((count + offset + 1) * sizeof(T) + 63) / 64 * 64;
        block_.reset(static_cast<T*>(std::aligned_alloc(64, bytes)));
        std::memset(block_.get(), 0, bytes);
    }
    T* data() { return block_.get() + offset_; }
    size_t size() const { return count_; }
    T& operator[](size_t i) { return data()[i]; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> block_;
    size_t count_, offset_;
};

// Three planes of `count` floats behind one Vec3Planes triple.
struct Planes {
    Buffer<float> x, y, z;
    Vec3Planes view;
    Planes(size_t count, size_t offset, Input* in)
        : x(count, offset), y(count, offset), z(count, offset) {
        for (size_t i = 0; i < count; ++i) {
            x[i] = in->anyFloat();
            y[i] = in->anyFloat();
            z[i] = in->anyFloat();
        }
        view = {x.data(), y.data(), z.data()};
        if (in->rarely(24)) view.y = nullptr;
    }
};

template <class T>
T* MaybeNull(T* p, Input* in) {
    return in->rarely() ? nullptr : p;
}

}  // namespace lumrfuzz
