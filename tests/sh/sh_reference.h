// SPDX-License-Identifier: Apache-2.0
// The real spherical harmonics straight from their definition, in long
// double, and what the suites share around them: random directions and
// states in aligned buffers.
//
//   Y(l, m) = (-1)^k K(l, k) D(l, k)(z) S(m)(x, y),  k = |m|,
//   K(l, 0)^2 = (2l + 1) / (4 pi),  K(l, k)^2 = 2 (2l + 1) / (4 pi) (l - k)! / (l + k)!,
//   D(l, k) = k-th derivative of the Legendre polynomial P(l),
//   S(0) = 1, S(m > 0) = Re (x + iy)^k, S(m < 0) = Im (x + iy)^k.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "lumr.h"
#include "test_util.h"

namespace shref {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Coefficients of P(l) by power of z, from Bonnet's recurrence
// (n + 1) P(n+1) = (2n + 1) z P(n) - n P(n-1); every step is exact.
inline std::vector<long double> Legendre(int l) {
    std::vector<long double> previous{1.0L}, current{0.0L, 1.0L};
    if (l == 0) return previous;
    for (int n = 1; n < l; ++n) {
        std::vector<long double> next(n + 2, 0.0L);
        for (int p = 0; p <= n; ++p) next[p + 1] += (2 * n + 1) * current[p];
        for (int p = 0; p < n; ++p) next[p] -= n * previous[p];
        for (long double& c : next) c /= (n + 1);
        previous = current;
        current = next;
    }
    return current;
}

// D(l, k)(z): the k-th derivative of P(l) at z.
inline long double LegendreDerivative(int l, int k, long double z) {
    std::vector<long double> c = Legendre(l);
    for (int d = 0; d < k; ++d) {
        for (size_t p = 1; p < c.size(); ++p) c[p - 1] = c[p] * static_cast<long double>(p);
        c.pop_back();
    }
    long double value = 0.0L;
    for (size_t p = c.size(); p-- > 0;) value = value * z + c[p];
    return value;
}

inline long double Factorial(int n) {
    long double f = 1.0L;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
}

inline long double K(int l, int k) {
    long double square = (2 * l + 1) / (4 * kPi);
    if (k > 0) square *= 2 * Factorial(l - k) / Factorial(l + k);
    return std::sqrt(square);
}

inline long double Y(int l, int m, long double x, long double y, long double z) {
    const int k = m < 0 ? -m : m;
    std::complex<long double> power(1.0L, 0.0L);
    for (int i = 0; i < k; ++i) power *= std::complex<long double>(x, y);
    const long double s = m > 0 ? power.real() : (m < 0 ? power.imag() : 1.0L);
    const long double phase = (k % 2) ? -1.0L : 1.0L;
    return phase * K(l, k) * LegendreDerivative(l, k, z) * s;
}

// Distance between two floats in units in the last place of the larger.
inline double Ulps(float got, long double expected) {
    const float e = static_cast<float>(expected);
    const double ulp = std::ldexp(1.0, std::ilogb(std::fmax(std::fabs(e), 1e-30f)) - 23);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - expected)) / ulp;
}

struct Directions {
    lumrtest::AlignedVector<float> x, y, z;
    int32_t count() const { return static_cast<int32_t>(x.size()); }
    void add(double px, double py, double pz) {
        x.push_back(static_cast<float>(px));
        y.push_back(static_cast<float>(py));
        z.push_back(static_cast<float>(pz));
    }
};

// The poles, the axes and `count` random directions of length in
// [minLength, maxLength] (unit directions are rounded to float, so they are
// unit to float precision only).
inline Directions RandomDirections(int count, uint32_t seed, double minLength = 1.0,
                                   double maxLength = 1.0) {
    Directions d;
    const double fixed[][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0},
                               {0.6, 0, 0.8}, {0, -0.8, 0.6}};
    for (const auto& v : fixed) d.add(v[0], v[1], v[2]);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss;
    std::uniform_real_distribution<double> length(minLength, maxLength);
    for (int i = 0; i < count; ++i) {
        double v[3] = {gauss(rng), gauss(rng), gauss(rng)};
        double scale = length(rng) / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        d.add(v[0] * scale, v[1] * scale, v[2] * scale);
    }
    return d;
}

// A state buffer of the reported size, 16-byte aligned, with `slack` bytes
// behind it.
struct StateBuffer {
    lumrtest::AlignedVector<unsigned char> bytes;
    int32_t size = 0;
    StateBuffer(uint32_t order, uint32_t type, int slack = 0) {
        if (lumrSHGetSize_32f(order, static_cast<int32_t>(type), &size) != StatusOk) return;
        bytes.assign(static_cast<size_t>(size + slack), 0xCD);
        if (lumrSHInit_32f(state(), order, type) != StatusOk) size = 0;
    }
    SHState* state() { return reinterpret_cast<SHState*>(bytes.data()); }
    bool ok() const { return size > 0; }
};

// A state of an unknown type (2) that claims degree 15, zeroed otherwise.
struct UnknownState {
    lumrtest::AlignedVector<unsigned char> bytes;
    UnknownState() : bytes(64, 0) {
        state()->maxOrder = 15;
        state()->type = 2;
    }
    SHState* state() { return reinterpret_cast<SHState*>(bytes.data()); }
};

}  // namespace shref
