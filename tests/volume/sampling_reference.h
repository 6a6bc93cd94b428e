// SPDX-License-Identifier: Apache-2.0
// Test fixtures of the remap and affine warp suites: volumes in the plane
// pointer layout with guard memory around every plane, and a float64
// reference of the sampling rules, written from the documented rules alone.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumr.h"

namespace lumrtest {

// A width x height x depth volume whose rows are `pad` elements longer than
// needed and whose planes are separated by a guard row. For float32 every
// element outside the volume holds NaN, so a read outside it shows up as NaN
// in the result.
template <class T>
struct TestVolume {
    int32_t width, height, depth, rowLength;
    std::vector<T> store;
    std::vector<T*> planes;

    TestVolume(int32_t w, int32_t h, int32_t d, int32_t pad = 3)
        : width(w), height(h), depth(d), rowLength(w + pad) {
        const size_t planeSize = size_t(rowLength) * (h + 1);
        const T guard =
            std::numeric_limits<T>::has_quiet_NaN ? std::numeric_limits<T>::quiet_NaN() : T(0);
        store.assign(planeSize * d + 2 * size_t(rowLength), guard);
        for (int32_t z = 0; z < d; ++z) planes.push_back(store.data() + rowLength + z * planeSize);
        for (int32_t z = 0; z < d; ++z)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) at(x, y, z) = T(0);
    }
    // Copies point their planes into their own storage.
    TestVolume(const TestVolume& o)
        : width(o.width), height(o.height), depth(o.depth), rowLength(o.rowLength), store(o.store) {
        rebase(o);
    }
    TestVolume& operator=(const TestVolume& o) {
        width = o.width, height = o.height, depth = o.depth, rowLength = o.rowLength;
        store = o.store;
        rebase(o);
        return *this;
    }
    void rebase(const TestVolume& o) {
        planes.clear();
        for (T* p : o.planes) planes.push_back(store.data() + (p - o.store.data()));
    }
    int32_t rowStep() const { return rowLength * int32_t(sizeof(T)); }
    T& at(int32_t x, int32_t y, int32_t z) { return planes[z][size_t(y) * rowLength + x]; }
    T at(int32_t x, int32_t y, int32_t z) const { return planes[z][size_t(y) * rowLength + x]; }
    const T* const* source() const { return planes.data(); }
    T* const* dest() { return planes.data(); }

    template <class F>
    void fill(F value) {
        for (int32_t z = 0; z < depth; ++z)
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) at(x, y, z) = value(x, y, z);
    }
    void fillRandom(uint32_t seed, double lo, double hi) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(lo, hi);
        fill([&](int, int, int) {
            return T(std::is_integral<T>::value ? std::floor(u(rng)) : u(rng));
        });
    }
    bool sameAs(const TestVolume& other) const {
        for (int32_t z = 0; z < depth; ++z)
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    T a = at(x, y, z), b = other.at(x, y, z);
                    if (!(a == b) && !(a != a && b != b)) return false;
                }
        return true;
    }
};

// Inclusive source region bounds.
struct RefRegion {
    int32_t x0, x1, y0, y1, z0, z1;
};

inline RefRegion RegionOf(int32_t x, int32_t y, int32_t z, int32_t w, int32_t h, int32_t d,
                          int32_t volumeWidth, int32_t volumeHeight, int32_t volumeDepth) {
    return {x, std::min(x + w, volumeWidth) - 1, y, std::min(y + h, volumeHeight) - 1,
            z, std::min(z + d, volumeDepth) - 1};
}

// The cubic kernels, in float64, straight from their defining polynomials.
inline double Kernel(int code, double t) {
    t = std::fabs(t);
    if (t >= 2) return 0;
    bool inner = t < 1;
    switch (code) {
        case 4:
            return inner ? 0.5 * t * t * t - t * t - 0.5 * t + 1
                         : -t * t * t / 6 + t * t - 11 * t / 6 + 1;
        case 5:
            return inner ? 0.5 * t * t * t - t * t + 2.0 / 3
                         : -t * t * t / 6 + t * t - 2 * t + 4.0 / 3;
        case 6:
            return inner ? 1.5 * t * t * t - 2.5 * t * t + 1
                         : -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
        default:
            return inner ? 0.95 * t * t * t - 1.7 * t * t + 5.0 / 6
                         : -(23.0 / 60) * t * t * t + 2 * t * t - 3.4 * t + 28.0 / 15;
    }
}

// The kernel as the volume paths weigh it: a table of K(j / 100), linearly
// interpolated (float64 here).
inline double TableKernel(int code, double t) {
    double d = std::min(std::fabs(t), 2.0) * 100;
    int j = int(d);
    double lo = Kernel(code, j / 100.0), hi = j < 200 ? Kernel(code, (j + 1) / 100.0) : 0.0;
    return lo + (hi - lo) * (d - j);
}

// Volume sampling (3-D rules) at a float64 point; nullopt outside the region.
template <class T>
std::optional<double> ReferenceVolume(const TestVolume<T>& v, const RefRegion& r, int code,
                                      double X, double Y, double Z) {
    if (!(X >= r.x0 && X <= r.x1 && Y >= r.y0 && Y <= r.y1 && Z >= r.z0 && Z <= r.z1))
        return std::nullopt;
    if (code == 1)
        return double(v.at(int(std::nearbyint(X)), int(std::nearbyint(Y)), int(std::nearbyint(Z))));
    const double p[3] = {X, Y, Z};
    const int last[3] = {r.x1, r.y1, r.z1};
    std::vector<int> taps[3];
    std::vector<double> weights[3];
    for (int a = 0; a < 3; ++a) {
        int i = int(std::trunc(p[a]));
        if (code == 2) {
            if (i == last[a] && last[a] > 0) i = last[a] - 1;
            double f = p[a] - i;
            taps[a] = {i, std::min(i + 1, last[a])};
            weights[a] = {1 - f, f};
        } else {
            double f = p[a] - i;
            int n = last[a];
            if (i <= 0)
                taps[a] = {0, 0, 1, 2};
            else if (i == n - 1)
                taps[a] = {i - 1, i, n, n};
            else if (i >= n)
                taps[a] = {n - 1, n, n, n};
            else
                taps[a] = {i - 1, i, i + 1, i + 2};
            weights[a] = {TableKernel(code, 1 + f), TableKernel(code, f), TableKernel(code, 1 - f),
                          TableKernel(code, 2 - f)};
        }
    }
    double sum = 0;
    for (size_t k = 0; k < taps[2].size(); ++k)
        for (size_t j = 0; j < taps[1].size(); ++j)
            for (size_t i = 0; i < taps[0].size(); ++i)
                sum += v.at(taps[0][i], taps[1][j], taps[2][k]) * weights[0][i] * weights[1][j] *
                       weights[2][k];
    return sum;
}

// Cubic taps of the single-plane paths along one axis, as (pixel, weight).
// Code 4: the Lagrange polynomial through four pixels from one before the
// point's integer part, the window kept inside the region (the plane when
// the region is narrower than 4). Code 6: the four kernel taps, a tap beyond
// the region (the plane when the region is 1 pixel) replaced by the linear
// extrapolation of the two nearest pixels inside.
inline std::vector<std::pair<int, double>> ReferenceTaps(int code, double v, int first, int last,
                                                         int extent) {
    std::vector<std::pair<int, double>> taps;
    int i = int(std::trunc(v));
    if (code == 4) {
        if (last - first < 3) first = 0, last = extent - 1;
        int s = std::max(first, std::min(i - 1, last - 3));
        for (int k = 0; k < 4; ++k) {
            double w = 1;
            for (int j = 0; j < 4; ++j)
                if (j != k) w *= (v - (s + j)) / (k - j);
            taps.push_back({s + k, w});
        }
        return taps;
    }
    if (last == first) first = 0, last = extent - 1;
    for (int q = i - 1; q <= i + 2; ++q) {
        double w = Kernel(code, v - q);
        if (q < first) {
            taps.push_back({first, w * (1 + (first - q))});
            taps.push_back({first + 1, -w * (first - q)});
        } else if (q > last) {
            taps.push_back({last, w * (1 + (q - last))});
            taps.push_back({last - 1, -w * (q - last)});
        } else {
            taps.push_back({q, w});
        }
    }
    return taps;
}

// Plane sampling (the single-plane rules; nearest by halves-up for remap,
// halves-to-even for the warp).
template <class T>
std::optional<double> ReferencePlane(const TestVolume<T>& v, const RefRegion& r, int code,
                                     bool halvesUp, double X, double Y) {
    if (!(X >= r.x0 && X <= r.x1 && Y >= r.y0 && Y <= r.y1)) return std::nullopt;
    if (code == 1) {
        if (halvesUp) return double(v.at(int(X + 0.5), int(Y + 0.5), 0));
        return double(v.at(int(std::nearbyint(X)), int(std::nearbyint(Y)), 0));
    }
    if (code == 2) {
        int xi = int(X), yi = int(Y);
        if (xi == r.x1 && r.x1 > 0) xi = r.x1 - 1;
        if (yi == r.y1 && r.y1 > 0) yi = r.y1 - 1;
        double fx = X - xi, fy = Y - yi;
        int xj = std::min(xi + 1, r.x1), yj = std::min(yi + 1, r.y1);
        return (v.at(xi, yi, 0) * (1 - fx) + v.at(xj, yi, 0) * fx) * (1 - fy) +
               (v.at(xi, yj, 0) * (1 - fx) + v.at(xj, yj, 0) * fx) * fy;
    }
    double sum = 0;
    for (auto [y, wy] : ReferenceTaps(code, Y, r.y0, r.y1, v.height))
        for (auto [x, wx] : ReferenceTaps(code, X, r.x0, r.x1, v.width))
            sum += v.at(x, y, 0) * wx * wy;
    return sum;
}

// What an element of type T should hold for a reference value: rounded and
// saturated for integers.
template <class T>
double Stored(double value) {
    if (!std::is_integral<T>::value) return value;
    double hi = double(std::numeric_limits<T>::max());
    return std::min(std::max(value, 0.0), hi);
}

// Tolerance of a computed element against the float64 reference: float32
// arithmetic on values up to `scale`, plus the rounding of integers.
template <class T>
double Tolerance(double scale) {
    return (std::is_integral<T>::value ? 0.5 : 0.0) + 5e-6 * scale;
}

}  // namespace lumrtest
