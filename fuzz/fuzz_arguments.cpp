// SPDX-License-Identifier: Apache-2.0
// Argument handling of every exported function: random counts, sizes, orders,
// codes and layers, any pointer sometimes null, every non-null buffer as large
// as the other arguments imply. Nothing may crash, leak or trip a sanitizer.
#include <cstdio>

#include "fuzz_support.h"

using namespace lumrfuzz;

namespace {

// A small fixed scene shared by the intersection calls: a cube of twelve
// triangles, a degenerate one and a floor.
struct Scene {
    // Twelve corners: the unit cube's eight, then four at y = -1 that span a six-unit-wide floor
    // square under the cube.
    std::vector<Point3D> vertices = {{0, 0, 0},    {1, 0, 0},   {1, 1, 0},  {0, 1, 0},
                                     {0, 0, 1},    {1, 0, 1},   {1, 1, 1},  {0, 1, 1},
                                     {-3, -1, -3}, {3, -1, -3}, {3, -1, 3}, {-3, -1, 3}};
    // Four int32 per triangle, three corners and one unused, so fifteen triangles: twelve cube
    // faces, then the all-zero degenerate one (triangle 12), then the two floor halves (13 and
    // 14).
    std::vector<int32_t> indices = {0, 1, 2, 0, 0, 2, 3, 0, 4, 5, 6, 0, 4, 6, 7,  0, 0, 1,  5,  0,
                                    0, 5, 4, 0, 2, 3, 7, 0, 2, 7, 6, 0, 1, 2, 6,  0, 1, 6,  5,  0,
                                    0, 3, 7, 0, 0, 7, 4, 0, 0, 0, 0, 0, 8, 9, 10, 0, 8, 10, 11, 0};
    // One acceleration record and one flat normal per triangle, sized in the constructor from
    // triangles().
    std::vector<TriangleAccel> accel;
    std::vector<Point3D> normals;
    BoundBox box{};
    KDTreeNode* tree = nullptr;
    IntersectContext context{};

    // Runs once per process, through TheScene. The tree build uses the SAH heuristic and the same
    // params layout as the examples. An abort on a failed build stops the run before any query
    // sees a null tree by accident; null trees come only from the deliberate cases below.
    Scene() {
        int32_t t = triangles(), size = 0;
        accel.resize(t);
        normals.resize(t);
        lumrTriangleAccelInit(accel.data(), vertices.data(), indices.data(), t);
        lumrTriangleNormal_32f(vertices.data(), indices.data(), normals.data(), t);
        lumrSetBoundBox_32f(vertices.data(), static_cast<int32_t>(vertices.size()), &box);
        KDTreeBuildParams params = {KDTreeBuildSAH, 20, 0.5f, 128, nullptr};
        if (lumrKDTreeBuildAlloc(&tree, vertices.data(), indices.data(),
                                 static_cast<int32_t>(vertices.size()), t, &size,
                                 &params) != StatusOk)
            std::abort();
        // Set last, so the context points at the finished box, records and tree.
        context = {&box, accel.data(), tree};
    }
    // With sixty indices this returns 15, so the masks below range over -2 .. 14.
    int32_t triangles() const { return static_cast<int32_t>(indices.size() / 4); }
};

// The scene is allocated once and never destroyed, so every input reuses one build and no
// destructor runs at exit.
const Scene& TheScene() {
    static const Scene* scene = new Scene;  // lives as long as the process
    return *scene;
}

// A mask of triangle indices (or -1) for `n` rays.
Buffer<int32_t> Mask(size_t n, size_t offset, Input* in) {
    Buffer<int32_t> m(n, offset);
    // Draws from -2 up to the last triangle index, so a mask holds valid triangles, the -1 of a
    // miss and the out-of-range -2.
    for (size_t i = 0; i < n; ++i) m[i] = in->intIn(-2, TheScene().triangles() - 1);
    return m;
}

Buffer<float> Floats(size_t n, size_t offset, Input* in) {
    Buffer<float> f(n, offset);
    // anyFloat may give NaN, infinities or huge values; nothing here filters them.
    for (size_t i = 0; i < n; ++i) f[i] = in->anyFloat();
    return f;
}

void Intersection(Input* in) {
    // Each of w, h and layers may be -1 or 0, and those raw values reach the calls unchanged.
    const int32_t w = in->intIn(-1, 8), h = in->intIn(-1, 8), layers = in->intIn(-1, 3);
    // Negative sizes clamp to zero before multiplying, so a -1 width gives empty buffers instead
    // of a wrapped size_t. Example: w = -1, h = 5 gives n = 0.
    const size_t n = static_cast<size_t>(std::max(w, 0)) * std::max(h, 0);
    // The per-layer buffers need at least one layer even when layers is -1 or 0; with w = 3, h =
    // 2, layers = 3 this gives total = 18. The flag picks offset 0 or 1 for every buffer of the
    // call.
    const size_t total = n * std::max(layers, 1), off = in->flag() ? 0 : 1;
    Planes origin(n, off, in), direction(n, off, in);
    Buffer<float> distance = Floats(total, off, in), u(total, off), v(total, off);
    // The mask holds one entry per ray, not per layer, as the any-hit call reads it.
    Buffer<int32_t> index(total, off), mask = Mask(n, off, in);
    float* bary[2] = {u.data(), v.data()};
    // Either the whole barycentric array is null, or it is passed with both planes.
    float* const* b = in->rarely() ? nullptr : bary;
    // Nulls the v plane inside the array that b may still point to, so a non-null array with one
    // null plane also reaches the calls.
    if (in->rarely()) bary[1] = nullptr;
    Point3D o = {in->floatIn(-3, 3), in->floatIn(-3, 3), in->floatIn(-3, 3)};
    // A copy, so clearing its tree below never touches the shared scene.
    IntersectContext context = TheScene().context;
    if (in->rarely()) context.kdTreeRoot = nullptr;
    const IntersectContext* c = in->rarely() ? nullptr : &context;
    // One direction pointer, null or not, shared by whichever call is picked.
    const Vec3Planes* dir = MaybeNull(&direction.view, in);
    switch (in->pick(4)) {
        case 0:
            lumrIntersectMO_32f(MaybeNull(&origin.view, in), dir, MaybeNull(distance.data(), in), b,
                                MaybeNull(index.data(), in), c, w, h);
            break;
        case 1:
            lumrIntersectEyeSO_32f(MaybeNull(&o, in), dir, MaybeNull(distance.data(), in), b,
                                   MaybeNull(index.data(), in), c, w, h);
            break;
        case 2:
            // This call takes the layer count and the context in a different order from the
            // others; layers may be -1 or 0 here.
            lumrIntersectMultipleSO_32f(MaybeNull(&o, in), dir, MaybeNull(distance.data(), in), b,
                                        MaybeNull(index.data(), in), w, h, layers, c);
            break;
        default:
            // The any-hit query takes no distance or barycentric buffers, only the hit index and
            // the mask.
            lumrIntersectAnySO_32f(MaybeNull(&o, in), dir, MaybeNull(index.data(), in),
                                   MaybeNull(mask.data(), in), w, h, c);
            break;
    }
}

void Shading(Input* in) {
    // Counts run from -2 to 13, so negative and zero counts reach every shading call.
    const int32_t count = in->intIn(-2, 13);
    const size_t n = static_cast<size_t>(std::max(count, 0)), off = in->flag() ? 0 : 1;
    Planes a(n, off, in), b(n, off, in), c(n, off, in);
    Buffer<float> f = Floats(n, off, in), g = Floats(n, off, in), u(n, off), v(n, off);
    // Keeps each barycentric coordinate in 0 .. 1, unlike the other float buffers.
    for (size_t i = 0; i < n; ++i) u[i] = in->floatIn(0, 1), v[i] = in->floatIn(0, 1);
    Buffer<int32_t> mask = Mask(n, off, in);
    // One point serves as a light position, an eye position or a ray origin, depending on the
    // case.
    Point3D p = {in->anyFloat(), in->anyFloat(), in->anyFloat()};
    // The three-component constant, read as a colour by the add-multiply call.
    const float k[3] = {in->anyFloat(), in->anyFloat(), in->anyFloat()};
    const float* bary[2] = {u.data(), v.data()};
    const Scene& s = TheScene();
    switch (in->pick(18)) {
        case 0:
            lumrMul_32f_C1IM(MaybeNull(f.data(), in), MaybeNull(mask.data(), in),
                             MaybeNull(g.data(), in), count);
            break;
        case 1:
            lumrDiv_32f_C1IM(MaybeNull(f.data(), in), MaybeNull(mask.data(), in),
                             MaybeNull(g.data(), in), count);
            break;
        case 2:
            lumrMul_32f_C1P3IM(MaybeNull(f.data(), in), MaybeNull(mask.data(), in),
                               MaybeNull(&a.view, in), count);
            break;
        case 3:
            lumrAddMulMul_32f_AC1P3IM(MaybeNull(k, in), MaybeNull(f.data(), in),
                                      MaybeNull(&a.view, in), MaybeNull(mask.data(), in),
                                      MaybeNull(&b.view, in), count);
            break;
        case 4: {
            // Eye rays: the block is count columns by a few rows.
            int32_t rows = in->intIn(-1, 3);
            Planes out(n * std::max(rows, 0), off, in);
            // The same point feeds the first three pointer arguments, each nulled on its own draw;
            // the four ints range past the block's sides and below zero.
            lumrCastEye_32f(MaybeNull(&p, in), MaybeNull(&p, in), MaybeNull(&p, in),
                            in->intIn(-4, 16), in->intIn(-4, 16), in->intIn(-3, 3),
                            in->intIn(-3, 3), MaybeNull(&out.view, in), count, rows);
            break;
        }
        case 5:
            lumrCastReflectionRay_32f(MaybeNull(&a.view, in), MaybeNull(mask.data(), in),
                                      MaybeNull(&b.view, in),
                                      MaybeNull(in->flag() ? &a.view : &c.view, in), count);
            break;
        case 6:
            lumrCastShadowSO_32f(MaybeNull(&p, in), MaybeNull(f.data(), in), MaybeNull(&a.view, in),
                                 MaybeNull(&b.view, in), MaybeNull(mask.data(), in),
                                 MaybeNull(g.data(), in), MaybeNull(&c.view, in), count);
            break;
        case 7:
            lumrHitPoint3DEpsS0_32f_M(MaybeNull(&p, in), MaybeNull(&a.view, in),
                                      MaybeNull(f.data(), in), MaybeNull(mask.data(), in),
                                      MaybeNull(&b.view, in), count, in->anyFloat());
            break;
        case 8:
            lumrHitPoint3DEpsM0_32f_M(MaybeNull(&c.view, in), MaybeNull(&a.view, in),
                                      MaybeNull(f.data(), in), MaybeNull(mask.data(), in),
                                      MaybeNull(&b.view, in), count, in->anyFloat());
            break;
        case 9: {
            // Sized for the whole scene while the count is capped at the triangle count.
            std::vector<Point3D> normals(static_cast<size_t>(s.triangles()));
            lumrTriangleNormal_32f(MaybeNull(s.vertices.data(), in),
                                   MaybeNull(s.indices.data(), in), MaybeNull(normals.data(), in),
                                   std::min(count, s.triangles()));
            break;
        }
        case 10:
            lumrSurfFlatNormal_32f(MaybeNull(s.normals.data(), in), MaybeNull(mask.data(), in),
                                   MaybeNull(&a.view, in), count);
            break;
        case 11: {
            // One random normal per scene vertex, indexed through the scene's triangle corners.
            Buffer<Point3D> vertexNormals(s.vertices.size());
            for (size_t i = 0; i < s.vertices.size(); ++i)
                vertexNormals[i] = {in->anyFloat(), in->anyFloat(), in->anyFloat()};
            lumrSurfSmoothNormal_32f(MaybeNull(vertexNormals.data(), in),
                                     MaybeNull(s.indices.data(), in), MaybeNull(mask.data(), in),
                                     MaybeNull(bary, in), MaybeNull(&a.view, in), count, 4);
            break;
        }
        case 12:
            lumrDot_32f_P3C1M(MaybeNull(&a.view, in), MaybeNull(&b.view, in),
                              MaybeNull(mask.data(), in), MaybeNull(f.data(), in), count);
            break;
        case 13:
            lumrDotChangeNorm_32f_IM(MaybeNull(&a.view, in), MaybeNull(mask.data(), in),
                                     MaybeNull(&b.view, in), MaybeNull(f.data(), in), count);
            break;
        case 14:
            lumrDistAttenuationSO_32f_M(MaybeNull(&p, in), MaybeNull(&a.view, in),
                                        MaybeNull(mask.data(), in), MaybeNull(f.data(), in), count);
            break;
        case 15: {
            // The size the call reports is discarded; the records are sized from the triangle
            // count.
            std::vector<TriangleAccel> records(static_cast<size_t>(s.triangles()));
            int32_t size;
            lumrTriangleAccelGetSize(MaybeNull(&size, in));
            lumrTriangleAccelInit(MaybeNull(records.data(), in), MaybeNull(s.vertices.data(), in),
                                  MaybeNull(s.indices.data(), in), std::min(count, s.triangles()));
            break;
        }
        case 16: {
            BoundBox box;
            Buffer<Point3D> points(n);
            for (size_t i = 0; i < n; ++i)
                points[i] = {in->anyFloat(), in->anyFloat(), in->anyFloat()};
            // The box comes from count random points, which may hold NaN or infinity.
            lumrSetBoundBox_32f(MaybeNull(points.data(), in), count, MaybeNull(&box, in));
            break;
        }
        default: {
            const LibVersion* version = lumrGetLibVersion();
            // A null record or any major version other than 8 stops the run.
            if (!version || version->versionMajor != 8) std::abort();
            KDTreeNode* tree = nullptr;
            int32_t size = 0;
            // Half the builds ask for a single leaf; the rest take a code from 0 to 98, most of
            // them unknown to the builder.
            KDTreeBuildParams params = {in->flag() ? KDTreeBuildSingleLeaf : in->pick(99),
                                        static_cast<uint32_t>(in->intIn(-1, 60)), in->anyFloat(),
                                        static_cast<uint32_t>(in->intIn(0, 128)), nullptr};
            if (lumrKDTreeBuildAlloc(MaybeNull(&tree, in), MaybeNull(s.vertices.data(), in),
                                     MaybeNull(s.indices.data(), in), in->rarely() ? -1 : 12,
                                     std::min(count, s.triangles()), MaybeNull(&size, in),
                                     MaybeNull(&params, in)) == StatusOk)
                lumrKDTreeFree(tree);
            break;
        }
    }
}

void SphericalHarmonics(Input* in) {
    // The order runs to 18 and the type from -1 to 2, beyond what the calls may accept.
    const uint32_t maxOrder = static_cast<uint32_t>(in->intIn(0, 18));
    const int32_t type = in->intIn(-1, 2);
    int32_t size = 0;
    // A rarely null size pointer checks that the size query rejects it.
    Status sized = lumrSHGetSize_32f(maxOrder, type, in->rarely() ? nullptr : &size);
    // When sizing fails, 64 bytes stand in as the state buffer so the calls below still get
    // memory.
    Buffer<uint8_t> stateBuffer(static_cast<size_t>(sized == StatusOk ? size : 64));
    SHState* state = reinterpret_cast<SHState*>(stateBuffer.data());
    // If sizing or the first init fails, init runs again on the same buffer with order 3 and
    // direct evaluation.
    if (sized != StatusOk ||
        lumrSHInit_32f(MaybeNull(state, in), maxOrder, static_cast<uint32_t>(type)) != StatusOk)
        lumrSHInit_32f(state, 3, SHEvalDirect);

    const int32_t count = in->intIn(-2, 9);
    // The order passed to the transforms is drawn separately from the state's maximum order.
    const uint32_t order = static_cast<uint32_t>(in->intIn(0, 17));
    const size_t n = static_cast<size_t>(std::max(count, 0));
    const size_t coeffs = 18 * 18;  // enough for any order the calls accept
    Buffer<float> x = Floats(n, 0, in), y = Floats(n, 0, in), z = Floats(n, 0, in);
    Buffer<float> values = Floats(3 * n, 0, in), basis(n * 256);
    Buffer<float> c0 = Floats(coeffs, 0, in), c1 = Floats(coeffs, 0, in),
                  c2 = Floats(coeffs, 0, in);
    Buffer<float> v0(n), v1(n), v2(n);
    float* channels[3] = {c0.data(), c1.data(), c2.data()};
    float* outputs[3] = {v0.data(), v1.data(), v2.data()};
    // Rarely nulls one channel inside an otherwise non-null array, so a null within the array
    // reaches the calls too.
    if (in->rarely()) channels[in->pick(3)] = nullptr;
    if (in->rarely()) outputs[in->pick(3)] = nullptr;
    // Only x may be null; y and z always point at buffers.
    const float* X = MaybeNull(x.data(), in);
    switch (in->pick(8)) {
        case 0:
            lumrSH_32f(X, y.data(), z.data(), count, MaybeNull(basis.data(), in), order,
                       MaybeNull(state, in));
            break;
        case 1:
            lumrSHBand_32f(X, y.data(), z.data(), count, MaybeNull(basis.data(), in), order);
            break;
        case 2:
            lumrSHTFwd_32f_C1I(X, y.data(), z.data(), values.data(), count,
                               MaybeNull(c0.data(), in), order, state);
            break;
        case 3:
            lumrSHTFwd_32f_C3P3I(X, y.data(), z.data(), values.data(), count,
                                 MaybeNull(channels, in), order, state);
            break;
        case 4:
            lumrSHTFwd_32f_P3I(X, y.data(), z.data(), MaybeNull(outputs, in), count, channels,
                               order, state);
            break;
        case 5:
            lumrSHTInv_32f_C1(MaybeNull(c0.data(), in), order, X, y.data(), z.data(), values.data(),
                              count, state);
            break;
        case 6:
            lumrSHTInv_32f_P3(MaybeNull(channels, in), order, X, y.data(), z.data(), outputs, count,
                              state);
            break;
        default:
            lumrSHTInv_32f_P3C3(channels, order, X, y.data(), z.data(),
                                MaybeNull(values.data(), in), count, state);
            break;
    }
}

void VolumeSizing(Input* in) {
    int32_t r[12];
    // Each of the twelve sizes is either small (-2 .. 40) or drawn from the whole int32 range,
    // where products of sizes can overflow.
    for (int32_t& v : r) v = in->flag() ? in->intIn(-2, 40) : in->intIn(INT32_MIN, INT32_MAX);
    // Channel counts run 0 .. 3 and the interpolation code -1 .. 8, both including values the
    // calls should refuse.
    int32_t size = 0, channels = in->intIn(0, 3), code = in->intIn(-1, 8);
    Cuboid result;
    switch (in->pick(4)) {
        case 0:
            // The six doubles are drawn from ranges that include zero and negatives as well as
            // very large values.
            lumrGetResizeCuboid(r[0], r[1], r[2], r[3], r[4], r[5], MaybeNull(&result, in),
                                in->doubleIn(-2, 1e6), in->doubleIn(-2, 4), in->doubleIn(-2, 4),
                                in->doubleIn(-1e9, 1e9), in->doubleIn(-9, 9), in->doubleIn(-9, 9),
                                code);
            break;
        case 1:
            lumrResizeGetBufSize(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10],
                                 r[11], channels, code, MaybeNull(&size, in));
            break;
        case 2:
            lumrWarpAffineGetBufSize(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9],
                                     r[10], r[11], channels, code, MaybeNull(&size, in));
            break;
        default:
            lumrFilterGetBufSize(r[0], r[1], r[2], r[3], r[4], r[5], channels,
                                 MaybeNull(&size, in));
            break;
    }
}

// Volume operations with null pointers in any position: the pointer checks
// come first, so the other arguments never matter then.
void VolumeNulls(Input* in) {
    // Every buffer here is a tiny one-voxel volume; only the null pattern varies.
    uint8_t voxel[8] = {};
    uint8_t* plane = voxel;
    float map[8] = {};
    const float* mapPlane = map;
    int16_t voxel16[8] = {};
    int16_t* plane16 = voxel16;
    const double matrix[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    int32_t kernel[1] = {1};
    // Work space for the calls that take a buffer.
    uint8_t work[4096];
    // Calls the draw afresh each time, so source and destination plane arrays are nulled
    // independently.
    auto src = [&] { return in->rarely(2) ? nullptr : &plane; };
    switch (in->pick(5)) {
        case 0:
            lumrResize_8u_C1V(in->rarely(2) ? nullptr : voxel, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1,
                              in->rarely(2) ? nullptr : voxel, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0,
                              0, 0, 1, in->rarely(2) ? nullptr : work);
            break;
        case 1:
            lumrResize_8u_C1PV(src(), 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, src(), 1, 0, 0, 0, 1, 1, 1, 1,
                               1, 1, 0, 0, 0, 2, in->rarely(2) ? nullptr : work);
            break;
        case 2:
            lumrRemap_8u_C1PV(src(), 1, 1, 1, 1, 0, 0, 0, 1, 1, 1,
                              in->rarely(2) ? nullptr : &mapPlane,
                              in->rarely(2) ? nullptr : &mapPlane,
                              in->rarely(2) ? nullptr : &mapPlane, 4, src(), 1, 1, 1, 1, 1);
            break;
        case 3:
            lumrWarpAffine_8u_C1PV(src(), 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, src(), 1, 0, 0, 0, 1, 1, 1,
                                   in->rarely(2) ? nullptr : matrix, 1, nullptr);
            break;
        default:
            lumrFilter_16s_C1PV(
                in->rarely(2) ? nullptr : const_cast<const int16_t* const*>(&plane16), 2,
                in->rarely(2) ? nullptr : &plane16, 2, 1, 1, 1, in->rarely(2) ? nullptr : kernel, 1,
                1, 1, 0, 0, 0, 1, in->rarely(2) ? nullptr : work);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // One input drives a sequence of calls, each family picked afresh, until at most two bytes
    // remain.
    while (in.remaining() > 2) {
        switch (in.pick(5)) {
            case 0:
                Intersection(&in);
                break;
            case 1:
                Shading(&in);
                break;
            case 2:
                SphericalHarmonics(&in);
                break;
            case 3:
                VolumeSizing(&in);
                break;
            default:
                VolumeNulls(&in);
                break;
        }
    }
    return 0;
}
