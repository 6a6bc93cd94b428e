// SPDX-License-Identifier: Apache-2.0
// Scene bounding box: the box of a vertex array, widened on every axis by a
// margin relative to the largest coordinate magnitude so that points on the
// outermost triangles lie strictly inside.
#include <cstddef>
#include <cstdint>

#include "frame/records.h"
#include "lumr.h"
#include "simd/simd.h"

namespace lumr {
namespace {

constexpr float kFloatMax = 0x1.fffffep+127f;     // largest finite float32
constexpr float kSmallestNormal = 0x1p-126f;      // smallest normal float32
constexpr float kMarginFactor = 0x1.a36e2ep-14f;  // 1e-4, bits 0x38D1B717

// Minimum and maximum are taken with "lower when smaller / raise when larger",
// so a NaN coordinate never enters the box. The result does not depend on the
// order of the vertices: the only order-dependent case, +0 against -0, is
// removed by the non-zero margin subtracted and added below.
inline float Lower(float c, float m) { return c < m ? c : m; }
inline float Raise(float c, float m) { return c > m ? c : m; }

// Eight vertices are 24 floats, six four-wide loads. Their lanes repeat the
// axis pattern (x y z x) (y z x y) (z x y z) every three loads, so three
// accumulators per bound keep every lane on a fixed axis; min(c, m) and
// max(c, m) keep m for a NaN c, exactly as Lower and Raise do.
void VertexRange(const Point3D* vertex, int32_t count, float lo[3], float hi[3]) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = kFloatMax;
        hi[a] = -kFloatMax;
    }
    // The vertices as bytes: 12 per vertex, float32 x, y, z.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(vertex);
    int32_t i = 0;
    if (count >= 8) {
        vfloat4 mn[3], mx[3];
        for (int j = 0; j < 3; ++j) {
            mn[j] = vfloat4(kFloatMax);
            mx[j] = vfloat4(-kFloatMax);
        }
        for (; i + 8 <= count; i += 8) {
            const unsigned char* q = bytes + sizeof(Point3D) * static_cast<size_t>(i);
            for (int j = 0; j < 6; ++j) {
                const vfloat4 c = vfloat4::loadBytes(q + sizeof(vfloat4) * j);
                mn[j % 3] = min(c, mn[j % 3]);
                mx[j % 3] = max(c, mx[j % 3]);
            }
        }
        // Lane l of accumulator j holds axis (4j + l) mod 3.
        for (int j = 0; j < 3; ++j) {
            for (int l = 0; l < 4; ++l) {
                int a = (4 * j + l) % 3;
                lo[a] = Lower(mn[j][l], lo[a]);
                hi[a] = Raise(mx[j][l], hi[a]);
            }
        }
    }
    for (; i < count; ++i) {
        const float c[3] = {vertex[i].x, vertex[i].y, vertex[i].z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = Lower(c[a], lo[a]);
            hi[a] = Raise(c[a], hi[a]);
        }
    }
}

inline float Magnitude(float v) { return v < 0.0f ? -v : v; }

}  // namespace
}  // namespace lumr

extern "C" LUMR_API Status lumrSetBoundBox_32f(const Point3D* vertex, int32_t count,
                                               BoundBox* box) {
    using namespace lumr;
    if (!vertex) return StatusNullPointer;
    // The output box is required as well; it is never written through null.
    if (!box) return StatusNullPointer;
    float lo[3], hi[3];
    VertexRange(vertex, count, lo, hi);
    float m = kSmallestNormal;
    for (int a = 0; a < 3; ++a) {
        m = Raise(Magnitude(lo[a]), m);
        m = Raise(Magnitude(hi[a]), m);
    }
    const float eps = m * kMarginFactor;
    for (int a = 0; a < 3; ++a) {
        box->min[a] = lo[a] - eps;
        box->max[a] = hi[a] + eps;
    }
    return StatusOk;
}
