/* SPDX-License-Identifier: Apache-2.0 */
/*
 * lumr: numeric primitives for ray tracing, spherical harmonics and volumes.
 *
 * Plain C interface. Every operation works on arrays and records owned by the
 * caller and returns a Status (except lumrGetLibVersion and lumrKDTreeFree).
 * The interface is C89 and usable from C++.
 *
 * Binary interface: volume sizes, regions and the filter anchor are passed as
 * consecutive int32 arguments (the LUMR_VOLUME_SIZE_ARGS / LUMR_CUBOID_ARGS
 * macros unpack a record into them). Records that hold pointers take the
 * natural layout of the target; every other record is identical on 32-bit and
 * 64-bit targets. The layouts are checked at compile time at the end of this
 * file.
 */
#ifndef LUMR_H
#define LUMR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LUMR_BUILDING_LIBRARY) && defined(__GNUC__)
#define LUMR_API __attribute__((visibility("default")))
#else
#define LUMR_API
#endif

/* ---------------------------------------------------------------- status -- */

/* Zero is success, positive values are warnings, negative values errors. */
typedef int32_t Status;

enum {
    StatusOk = 0,
    StatusEmptyRegion = 1,
    StatusDivByZero = 6,
    StatusPlaneOutside = 29,
    StatusNoDestinationOverlap = 30,
    StatusSourceOutside = 40,
    StatusInternalError = -2,
    StatusOutOfMemory = -4,
    StatusBadArgument = -5,
    StatusBadSize = -6,
    StatusOutOfRange = -7,
    StatusNullPointer = -8,
    StatusAllocFailed = -9,
    StatusBadParameters = -11,
    StatusBadStep = -14,
    StatusBadInterpolation = -22,
    StatusBadScale = -23,
    StatusBadChannels = -53,
    StatusSingularTransform = -56,
    StatusRegionTooSmall = -57
};

/* Status text for messages, defined in this header (no library call): returns
 * the status's name ("StatusBadSize") and, when meaning is not NULL, sets
 * *meaning to a short sentence on what it means. A value the library never
 * returns gives "StatusUnknown". */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define LUMR_STATIC_INLINE static inline
#elif defined(__GNUC__)
#define LUMR_STATIC_INLINE static __inline__
#else
#define LUMR_STATIC_INLINE static
#endif

LUMR_STATIC_INLINE const char* lumrStatusText(Status status, const char** meaning) {
    const char* name = "StatusUnknown";
    const char* text = "a value no operation returns";
    switch (status) {
#define LUMR_STATUS_CASE(value, description) \
    case value:                              \
        name = #value;                       \
        text = description;                  \
        break
        LUMR_STATUS_CASE(StatusOk, "success");
        LUMR_STATUS_CASE(StatusEmptyRegion, "warning: the region to write is empty, "
                                            "nothing was written");
        LUMR_STATUS_CASE(StatusDivByZero, "warning: a divisor was zero, its results are "
                                          "infinite or NaN");
        LUMR_STATUS_CASE(StatusPlaneOutside, "warning: the first source pixel lies outside the "
                                             "plane, nothing was written");
        LUMR_STATUS_CASE(StatusNoDestinationOverlap, "warning: the warped region misses the "
                                                     "destination region, nothing was written");
        LUMR_STATUS_CASE(StatusSourceOutside, "warning: the source region's first voxel lies "
                                              "outside the volume, nothing was written");
        LUMR_STATUS_CASE(StatusInternalError, "internal error (a kd-tree build met NaN "
                                              "coordinates)");
        LUMR_STATUS_CASE(StatusOutOfMemory, "the memory limit is below what the input needs, "
                                            "or an allocation failed");
        LUMR_STATUS_CASE(StatusBadArgument, "an argument has a value the operation does not "
                                            "know (a mode tag) or a buffer is misaligned");
        LUMR_STATUS_CASE(StatusBadSize, "a size, count or region is out of range, or a result "
                                        "size exceeds int32");
        LUMR_STATUS_CASE(StatusOutOfRange, "an order or type is out of range");
        LUMR_STATUS_CASE(StatusNullPointer, "a required pointer is null");
        LUMR_STATUS_CASE(StatusAllocFailed, "the operation used up its memory budget or could "
                                            "not allocate working memory");
        LUMR_STATUS_CASE(StatusBadParameters, "a build parameter (depth or subdivision factor) "
                                              "is out of range");
        LUMR_STATUS_CASE(StatusBadStep, "a row step is zero or negative");
        LUMR_STATUS_CASE(StatusBadInterpolation, "unknown interpolation code, or one this path "
                                                 "does not offer");
        LUMR_STATUS_CASE(StatusBadScale, "a scale factor is zero or negative");
        LUMR_STATUS_CASE(StatusBadChannels, "the channel count is not 1");
        LUMR_STATUS_CASE(StatusSingularTransform, "the transform is singular or not finite");
        LUMR_STATUS_CASE(StatusRegionTooSmall, "the region is narrower or lower than 2 pixels");
#undef LUMR_STATUS_CASE
    }
    if (meaning) *meaning = text;
    return name;
}

/* --------------------------------------------------------------- records -- */

typedef struct LibVersion {
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t versionPatch;
    int32_t revision;
    char cpuTag[4];
    const char* nameText;
    const char* versionText;
    const char* dateText;
} LibVersion;

typedef struct Point3D {
    float x;
    float y;
    float z;
} Point3D;

/* Three planes of float32: vector i is (x[i], y[i], z[i]). Operations receive
 * the address of the triple and never change the triple itself. */
typedef struct Vec3Planes {
    float* x;
    float* y;
    float* z;
} Vec3Planes;

/* Axis-aligned box: minimum x, y, z, then maximum x, y, z. */
typedef struct BoundBox {
    float min[3];
    float max[3];
} BoundBox;

/* Per-triangle intersection record (40 bytes). k is the projection axis, u and
 * w the two other axes in increasing order. */
typedef struct TriangleAccel {
    uint32_t axisCode;   /* (k << 4) | (u << 2) | w, bit 31: axis-aligned plane, 0: degenerate */
    float normalU;       /* n[u] / n[k] */
    float originK;       /* V2[k] */
    float normalW;       /* n[w] / n[k] */
    float originU;       /* V2[u] */
    float originW;       /* V2[w] */
    float edge1U;        /* e1[u] / det */
    float edge1W;        /* e1[w] / det */
    float edge0U;        /* e0[u] / det */
    float edge0W;        /* e0[w] / det */
} TriangleAccel;

/* One 8-byte kd-tree node; the encoding of the two words and of the whole
 * buffer is described in docs/kdtree-format.md. */
typedef struct KDTreeNode {
    uint32_t word0;
    uint32_t word1;
} KDTreeNode;

/* Build-mode tags of KDTreeBuildParams.buildMode. */
#define KDTreeBuildSingleLeaf 0x499D3DC2u
#define KDTreeBuildSAH 0x2D07705Bu

typedef struct KDTreeBuildParams {
    uint32_t buildMode;         /* KDTreeBuildSingleLeaf or KDTreeBuildSAH */
    uint32_t maxDepth;          /* 0 .. 50 */
    float subdivisionFactor;    /* 0 .. 1, SAH only */
    uint32_t memoryLimitMiB;    /* at least 32, SAH only */
    const BoundBox* clipBox;    /* optional, SAH only */
} KDTreeBuildParams;

typedef struct IntersectContext {
    const BoundBox* boundBox;
    const TriangleAccel* triangleAccel;
    const KDTreeNode* kdTreeRoot;
} IntersectContext;

/* Spherical-harmonic evaluation state: this header, then (for the recurrence
 * type) the two tables inside the same caller-owned buffer. */
enum {
    SHEvalDirect = 0,
    SHEvalRecurrence = 1
};

typedef struct SHState {
    uint32_t maxOrder;
    uint32_t type;
    float* table1;
    float* table2;
} SHState;

typedef struct VolumeSize {
    int32_t width;
    int32_t height;
    int32_t depth;
} VolumeSize;

typedef struct Cuboid {
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t width;
    int32_t height;
    int32_t depth;
} Cuboid;

/* Unpack records into the flat int32 arguments of the volume operations. */
#define LUMR_VOLUME_SIZE_ARGS(s) (s).width, (s).height, (s).depth
#define LUMR_CUBOID_ARGS(c) (c).x, (c).y, (c).z, (c).width, (c).height, (c).depth

/* Interpolation codes of the volume operations. */
enum {
    InterpNearest = 1,
    InterpTrilinear = 2,
    InterpCubicLagrange = 4,
    InterpCubicBSpline = 5,
    InterpCubicCatmullRom = 6,
    InterpCubicB50C30 = 7
};

/* ----------------------------------------------------------------- frame -- */

/* The library's version record (static storage, never freed; cannot fail). */
LUMR_API const LibVersion* lumrGetLibVersion(void);

/* ------------------------------------------------------ scene acceleration -- */

/* Mesh input shared by the scene operations: vertices are Point3D (12 bytes,
 * no padding); triangle t is the four int32 triangleVertex[4t .. 4t+3]: its
 * corner vertex numbers, then one entry that is not read. Vertex numbers are
 * not range-checked. */

/* Writes the size of one TriangleAccel record in bytes (40).
 * Null size: StatusNullPointer. */
LUMR_API Status lumrTriangleAccelGetSize(int32_t* size);
/* Fills accel[0 .. count-1], caller-owned, with the intersection record of
 * each triangle (a degenerate triangle gets an all-zero record, never hit).
 * Null accel, vertex or triangleVertex: StatusNullPointer; count < 1 writes
 * nothing and returns StatusOk. */
LUMR_API Status lumrTriangleAccelInit(TriangleAccel* accel, const Point3D* vertex,
                                      const int32_t* triangleVertex, int32_t count);

/* Builds the kd-tree over triangleCount triangles into one block that the
 * library allocates: *tree receives it (its first node is the root) and
 * *treeSize its size in bytes; release it with lumrKDTreeFree. params selects
 * the single-leaf or the SAH build (depth 0 .. 50; SAH: subdivision factor in
 * [0, 1], memory limit in MiB, optional clip box). Outputs are written only
 * on success; a failure leaves nothing allocated. StatusNullPointer (null
 * output, mesh array or params), StatusBadSize (negative count),
 * StatusBadArgument (unknown mode), StatusBadParameters (depth or factor out
 * of range), StatusOutOfMemory (memory limit below what the mesh needs, or an
 * allocation failed), StatusAllocFailed (the build ran out of its limit). */
LUMR_API Status lumrKDTreeBuildAlloc(KDTreeNode** tree, const Point3D* vertex,
                                     const int32_t* triangleVertex, int32_t vertexCount,
                                     int32_t triangleCount, int32_t* treeSize,
                                     const KDTreeBuildParams* params);
/* Releases a tree from lumrKDTreeBuildAlloc (null is accepted). */
LUMR_API void lumrKDTreeFree(KDTreeNode* tree);

/* Writes the axis-aligned box of count vertices, widened by a small margin
 * relative to the largest coordinate magnitude so that the outermost
 * triangles lie strictly inside (NaN coordinates are skipped); this is the
 * scene box of IntersectContext. Null vertex or box: StatusNullPointer;
 * count < 1 writes an inverted (empty) box and returns StatusOk. */
LUMR_API Status lumrSetBoundBox_32f(const Point3D* vertex, int32_t count, BoundBox* box);

/* ---------------------------------------------------------- intersection -- */

/* Ray packets: width x height rays in row-major order, ray i at index i of
 * every per-ray array. Per ray the nearest-hit operations read distance[i]
 * as the ray's limit (in units of its direction vector, which need not be
 * unit length) and, on a hit, write the hit distance, the barycentric u and
 * v of the hit in its triangle, and the triangle's number to triangleIndex;
 * a ray that hits nothing gets triangleIndex -1 and keeps its other outputs.
 * context names the scene: its box (lumrSetBoundBox_32f), records
 * (lumrTriangleAccelInit) and tree (lumrKDTreeBuildAlloc), all caller-owned
 * and only read. Packets whose width and height are multiples of 4 and whose
 * arrays are 16-byte aligned take the four-wide paths, whose distances may
 * differ from the one-ray-at-a-time paths by one unit in the last place.
 * Failures are StatusNullPointer, before anything is written; width or
 * height < 1 is an empty packet (StatusOk). */

/* barycentric: the address of two float32 array pointers, u then v. */
/* Nearest hits of rays with one origin each (origin planes). */
LUMR_API Status lumrIntersectMO_32f(const Vec3Planes* origin, const Vec3Planes* direction,
                                    float* distance, float* const* barycentric,
                                    int32_t* triangleIndex, const IntersectContext* context,
                                    int32_t width, int32_t height);
/* Nearest hits of rays that all start at *origin (an eye). */
LUMR_API Status lumrIntersectEyeSO_32f(const Point3D* origin, const Vec3Planes* direction,
                                       float* distance, float* const* barycentric,
                                       int32_t* triangleIndex, const IntersectContext* context,
                                       int32_t width, int32_t height);
/* Up to `layers` successive hits along each ray from *origin, nearest first:
 * layer k of every output is the block of width x height entries starting at
 * k * width * height. Every triangleIndex entry of all layers is first set to
 * -1. layers < 1: StatusBadSize. */
LUMR_API Status lumrIntersectMultipleSO_32f(const Point3D* origin, const Vec3Planes* direction,
                                            float* distance, float* const* barycentric,
                                            int32_t* triangleIndex, int32_t width,
                                            int32_t height, int32_t layers,
                                            const IntersectContext* context);
/* Occlusion of shadow rays from *origin (a light): ray i runs from the origin
 * to origin + direction[i] (0 < t < 1). Rays with mask[i] < 0 are skipped
 * (occluderIndex -1). A blocked ray gets the number of a blocking triangle
 * (the first found, not the nearest) in occluderIndex[i] and mask[i] = -1; an
 * unblocked one gets occluderIndex[i] = -1. */
LUMR_API Status lumrIntersectAnySO_32f(const Point3D* origin, const Vec3Planes* direction,
                                       int32_t* occluderIndex, int32_t* mask, int32_t width,
                                       int32_t height, const IntersectContext* context);

/* ------------------------------------------------------ masked arithmetic -- */

/* Masked arithmetic: an element is selected when its mask entry (normally a
 * triangleIndex array) is zero or more. All arrays are caller-owned with
 * count elements; count < 1 is an empty task (StatusOk); null arrays give
 * StatusNullPointer before anything is written. */

/* data[i] = data[i] * factors[i] where selected, a zero otherwise. */
LUMR_API Status lumrMul_32f_C1IM(const float* factors, const int32_t* mask, float* data,
                                 int32_t count);
/* data[i] = data[i] / divisors[i] where selected, +0 otherwise. A zero
 * divisor gives +-infinity (or NaN for a zero or NaN dividend) and, once
 * every element is done, the warning StatusDivByZero. */
LUMR_API Status lumrDiv_32f_C1IM(const float* divisors, const int32_t* mask, float* data,
                                 int32_t count);
/* Each plane of *vectors times factors[i] where selected, a zero otherwise. */
LUMR_API Status lumrMul_32f_C1P3IM(const float* factors, const int32_t* mask,
                                   const Vec3Planes* vectors, int32_t count);
/* accum.c[i] += (scale[c] * terms.c[i]) * weights[i] for each component c of
 * x, y, z where selected; unselected elements are left unchanged. */
LUMR_API Status lumrAddMulMul_32f_AC1P3IM(const float* scale, const float* weights,
                                          const Vec3Planes* terms, const int32_t* mask,
                                          const Vec3Planes* accum, int32_t count);

/* --------------------------------------------------------- ray generation -- */

/* Ray generation. Masks are triangleIndex arrays (negative: no hit). Null
 * pointers give StatusNullPointer; nothing else is checked, and a size of 0
 * or less is an empty task (StatusOk). No vector is normalised. */

/* Directions of the primary rays of a width x height block (row pitch width)
 * of the image whose pixel (0, 0) has direction *baseDir: pixel (c, r) of the
 * block gets baseDir + (c + c0) * columnStep + (r + r0) * rowStep, with
 * c0 = tileWidth * tileColumn and r0 = tileHeight * tileRow, up to rounding:
 * with a width that is a multiple of 4 each row's base is reached by adding
 * rowStep row after row, so a tile's directions may differ in their last bits
 * from the same pixels of a whole image. */
LUMR_API Status lumrCastEye_32f(const Point3D* baseDir, const Point3D* columnStep,
                                const Point3D* rowStep, int32_t tileWidth, int32_t tileHeight,
                                int32_t tileColumn, int32_t tileRow, const Vec3Planes* direction,
                                int32_t width, int32_t height);
/* reflected[i] = d - 2 (d . n) n for each hit ray's incident direction d
 * and unit normal n; rays without a hit get (0, 0, 0). The output may be the
 * incident planes. */
LUMR_API Status lumrCastReflectionRay_32f(const Vec3Planes* incident,
                                          const int32_t* triangleIndex,
                                          const Vec3Planes* normal, const Vec3Planes* reflected,
                                          int32_t count);
/* Shadow rays from the point light *light to each hit point P: lit rays (the
 * light on the side of the surface that side[i]'s sign selects, not
 * grazing) get shadowDir = P - light and lightDotNormal = |(P - light) . n|;
 * the others get triangleIndex[i] = -1, (0, 0, 0) and 0. */
LUMR_API Status lumrCastShadowSO_32f(const Point3D* light, const float* side,
                                     const Vec3Planes* normal, const Vec3Planes* hitPoint,
                                     int32_t* triangleIndex, float* lightDotNormal,
                                     const Vec3Planes* shadowDir, int32_t count);

/* ------------------------------------------------- hit points and normals -- */

/* Hit points and normals: rays with a negative triangleIndex get (0, 0, 0).
 * Null pointers give StatusNullPointer; count < 1 is an empty task. Triangle
 * and vertex numbers are not range-checked. */

/* hitPoint[i] = (direction[i] * distanceScale) * distance[i] + origin, for
 * rays from one origin (S0) or one origin per ray (M0); a scale slightly
 * below 1 keeps the point on the ray's side of the surface. */
LUMR_API Status lumrHitPoint3DEpsS0_32f_M(const Point3D* origin, const Vec3Planes* direction,
                                          const float* distance, const int32_t* triangleIndex,
                                          const Vec3Planes* hitPoint, int32_t count,
                                          float distanceScale);
LUMR_API Status lumrHitPoint3DEpsM0_32f_M(const Vec3Planes* origin, const Vec3Planes* direction,
                                          const float* distance, const int32_t* triangleIndex,
                                          const Vec3Planes* hitPoint, int32_t count,
                                          float distanceScale);
/* One unit normal per triangle (four int32 per triangle), (V0 - V2) x
 * (V1 - V2) normalised in float64; (0, 0, 0) when its squared length is
 * below 2^-52. */
LUMR_API Status lumrTriangleNormal_32f(const Point3D* vertex, const int32_t* triangleVertex,
                                       Point3D* triangleNormal, int32_t count);
/* normal[i] = triangleNormal[triangleIndex[i]] for each hit ray, copied. */
LUMR_API Status lumrSurfFlatNormal_32f(const Point3D* triangleNormal,
                                       const int32_t* triangleIndex, const Vec3Planes* normal,
                                       int32_t count);
/* normal[i] = the normalised blend u N0 + v N1 + (1 - u - v) N2 of the
 * vertex normals of the hit triangle at its barycentric u, v ((0, 0, 0) when
 * the blend is shorter than about 3.5e-4); triangle t's corners are
 * triangleVertex[indexStride * t + 0 .. 2]. */
LUMR_API Status lumrSurfSmoothNormal_32f(const Point3D* vertexNormal,
                                         const int32_t* triangleVertex,
                                         const int32_t* triangleIndex,
                                         const float* const* barycentric,
                                         const Vec3Planes* normal, int32_t count,
                                         int32_t indexStride);

/* --------------------------------------------------------- lighting terms -- */

/* Lighting terms, per hit ray (rays with a negative triangleIndex get 0).
 * Null pointers give StatusNullPointer; count < 1 is an empty task. */

/* dot[i] = vecA[i] . vecB[i]. */
LUMR_API Status lumrDot_32f_P3C1M(const Vec3Planes* vecA, const Vec3Planes* vecB,
                                  const int32_t* triangleIndex, float* dot, int32_t count);
/* dot[i] = direction[i] . normal[i], with normal[i] turned in place to face
 * against the ray, so that dot[i] <= 0. */
LUMR_API Status lumrDotChangeNorm_32f_IM(const Vec3Planes* direction,
                                         const int32_t* triangleIndex,
                                         const Vec3Planes* normal, float* dot, int32_t count);
/* distance[i] = max(|hitPoint[i] - light|, 1): the light's attenuation. */
LUMR_API Status lumrDistAttenuationSO_32f_M(const Point3D* light, const Vec3Planes* hitPoint,
                                            const int32_t* triangleIndex, float* distance,
                                            int32_t count);

/* ---------------------------------------------------- spherical harmonics -- */

/* Spherical harmonics: real basis functions of degrees 0 .. L (L <= 15),
 * function (l, m) at index l^2 + l + m, (L + 1)^2 per direction; directions
 * are (x[i], y[i], z[i]), expected of unit length. Statuses: null pointers
 * StatusNullPointer; count 0 StatusBadSize; an order above the state's or
 * above 15 StatusOutOfRange; count < 0 writes nothing and returns StatusOk. */

/* basis[(order + 1)^2 * i + j] = function j at direction i, evaluated by
 * the method of *state (lumrSHInit_32f). */
LUMR_API Status lumrSH_32f(const float* x, const float* y, const float* z, int32_t count,
                           float* basis, uint32_t order, const SHState* state);
/* basis[(2 band + 1) * i + band + m] = function (band, m) at direction i;
 * needs no state. */
LUMR_API Status lumrSHBand_32f(const float* x, const float* y, const float* z, int32_t count,
                               float* basis, uint32_t band);
/* Bytes of an SHState of the given maximum order and type (SHEvalDirect:
 * order <= 15; SHEvalRecurrence: tables for any order). The caller allocates
 * the state (16-byte aligned) and owns it. Type 0 with order > 15, or a size
 * beyond int32: StatusBadSize; unknown type: StatusOutOfRange. */
LUMR_API Status lumrSHGetSize_32f(uint32_t order, int32_t type, int32_t* pSize);
/* Builds a state in a caller buffer of at least lumrSHGetSize_32f bytes; the
 * evaluations and transforms only read it. Same statuses as the size query. */
LUMR_API Status lumrSHInit_32f(SHState* state, uint32_t order, uint32_t type);

/* Transforms. Forward forms add, for every direction i, values[i] times the
 * basis to coeffs ((order + 1)^2 per channel), so projections accumulate
 * over calls; inverse forms write, per direction, the expansion the
 * coefficients give. C3: three channels interleaved, channel c of direction
 * i at values[3i + c]; P3: three arrays, values[c][i]. */
/* Three-channel arguments are the address of three float32 array pointers. */
LUMR_API Status lumrSHTFwd_32f_C1I(const float* x, const float* y, const float* z,
                                   const float* values, int32_t count, float* coeffs,
                                   uint32_t order, const SHState* state);
LUMR_API Status lumrSHTFwd_32f_C3P3I(const float* x, const float* y, const float* z,
                                     const float* values, int32_t count, float* const* coeffs,
                                     uint32_t order, const SHState* state);
LUMR_API Status lumrSHTFwd_32f_P3I(const float* x, const float* y, const float* z,
                                   const float* const* values, int32_t count,
                                   float* const* coeffs, uint32_t order, const SHState* state);
LUMR_API Status lumrSHTInv_32f_C1(const float* coeffs, uint32_t order, const float* x,
                                  const float* y, const float* z, float* values, int32_t count,
                                  const SHState* state);
LUMR_API Status lumrSHTInv_32f_P3(const float* const* coeffs, uint32_t order, const float* x,
                                  const float* y, const float* z, float* const* values,
                                  int32_t count, const SHState* state);
LUMR_API Status lumrSHTInv_32f_P3C3(const float* const* coeffs, uint32_t order, const float* x,
                                    const float* y, const float* z, float* values,
                                    int32_t count, const SHState* state);

/* ------------------------------------------------------------- volumes -- */

/* Volumes. Layout V: one block; voxel (x, y, z) at byte z * planeStep +
 * y * rowStep + x * elementSize from the pointer (steps in bytes, multiples
 * of the element size; a negative plane step is allowed). Layout PV: an array
 * of plane pointers, one row step in bytes. Regions are Cuboids in voxels;
 * interp is one of the Interp codes. The caller owns every volume, map and
 * scratch block; only the one-plane affine warp allocates (and frees) working
 * memory. Errors and warnings are decided before anything is written. */

/* Sizing queries. Regions are (x, y, z, width, height, depth). */
/* The destination region a resize of the source region by the factors and
 * shifts (in destination voxels) covers. StatusNullPointer, StatusBadSize
 * (region), StatusBadScale (factor <= 0), StatusBadInterpolation, or the
 * warning StatusEmptyRegion (nothing written). */
LUMR_API Status lumrGetResizeCuboid(int32_t sourceX, int32_t sourceY, int32_t sourceZ,
                                    int32_t sourceWidth, int32_t sourceHeight,
                                    int32_t sourceDepth, Cuboid* resultRegion, double scaleX,
                                    double scaleY, double scaleZ, double offsetX, double offsetY,
                                    double offsetZ, int32_t interp);
/* Bytes of scratch a resize into destRegion needs (channelCount 1). Statuses
 * as above, StatusBadChannels, and StatusBadSize when the size exceeds int32. */
LUMR_API Status lumrResizeGetBufSize(int32_t sourceX, int32_t sourceY, int32_t sourceZ,
                                     int32_t sourceWidth, int32_t sourceHeight,
                                     int32_t sourceDepth, int32_t destX, int32_t destY,
                                     int32_t destZ, int32_t destWidth, int32_t destHeight,
                                     int32_t destDepth, int32_t channelCount, int32_t interp,
                                     int32_t* bufferSize);
/* The same checks as lumrResizeGetBufSize; writes 0 (the warp needs no
 * scratch). */
LUMR_API Status lumrWarpAffineGetBufSize(int32_t sourceX, int32_t sourceY, int32_t sourceZ,
                                         int32_t sourceWidth, int32_t sourceHeight,
                                         int32_t sourceDepth, int32_t destX, int32_t destY,
                                         int32_t destZ, int32_t destWidth, int32_t destHeight,
                                         int32_t destDepth, int32_t channelCount,
                                         int32_t interp, int32_t* bufferSize);

/* Resize, layout V: one block with row and plane steps in bytes. */
#define LUMR_RESIZE_V(name, T)                                                                  \
    LUMR_API Status name(const T* source, int32_t sourceWidth, int32_t sourceHeight,            \
                         int32_t sourceDepth, int32_t sourceRowStep, int32_t sourcePlaneStep,   \
                         int32_t sourceX, int32_t sourceY, int32_t sourceZ,                     \
                         int32_t sourceRegionWidth, int32_t sourceRegionHeight,                 \
                         int32_t sourceRegionDepth, T* dest, int32_t destRowStep,               \
                         int32_t destPlaneStep, int32_t destX, int32_t destY, int32_t destZ,    \
                         int32_t destWidth, int32_t destHeight, int32_t destDepth,              \
                         double scaleX, double scaleY, double scaleZ, double offsetX,           \
                         double offsetY, double offsetZ, int32_t interp, void* workBuffer)
/* Resize, layout PV: arrays of plane pointers with one row step in bytes. */
#define LUMR_RESIZE_PV(name, T)                                                                 \
    LUMR_API Status name(const T* const* source, int32_t sourceWidth, int32_t sourceHeight,     \
                         int32_t sourceDepth, int32_t sourceRowStep, int32_t sourceX,           \
                         int32_t sourceY, int32_t sourceZ, int32_t sourceRegionWidth,           \
                         int32_t sourceRegionHeight, int32_t sourceRegionDepth, T* const* dest, \
                         int32_t destRowStep, int32_t destX, int32_t destY, int32_t destZ,      \
                         int32_t destWidth, int32_t destHeight, int32_t destDepth,              \
                         double scaleX, double scaleY, double scaleZ, double offsetX,           \
                         double offsetY, double offsetZ, int32_t interp, void* workBuffer)

/* Resize: scales sourceRegion by the factors, shifts it by the offsets (in
 * destination voxels) and writes the part of the result inside destRegion,
 * each written voxel once; taps beyond the source volume repeat its edge
 * voxels. workBuffer: at least lumrResizeGetBufSize bytes, any alignment.
 * Statuses: StatusNullPointer, StatusBadSize, StatusBadScale,
 * StatusBadInterpolation; warnings StatusSourceOutside (the region's first
 * voxel lies outside the volume) and StatusEmptyRegion, nothing written. */
LUMR_RESIZE_V(lumrResize_8u_C1V, uint8_t);
LUMR_RESIZE_V(lumrResize_16u_C1V, uint16_t);
LUMR_RESIZE_V(lumrResize_32f_C1V, float);
LUMR_RESIZE_PV(lumrResize_8u_C1PV, uint8_t);
LUMR_RESIZE_PV(lumrResize_16u_C1PV, uint16_t);
LUMR_RESIZE_PV(lumrResize_32f_C1PV, float);

/* Remap through three float32 coordinate maps (layout PV). */
#define LUMR_REMAP(name, T)                                                                     \
    LUMR_API Status name(const T* const* source, int32_t sourceWidth, int32_t sourceHeight,     \
                         int32_t sourceDepth, int32_t sourceRowStep, int32_t sourceX,           \
                         int32_t sourceY, int32_t sourceZ, int32_t sourceRegionWidth,           \
                         int32_t sourceRegionHeight, int32_t sourceRegionDepth,                 \
                         const float* const* mapX, const float* const* mapY,                    \
                         const float* const* mapZ, int32_t mapRowStep, T* const* dest,          \
                         int32_t destRowStep, int32_t destWidth, int32_t destHeight,            \
                         int32_t destDepth, int32_t interp)

/* Remap: destination voxel (x, y, z) of destSize samples the source at the
 * point (mapX, mapY, mapZ) of the same voxel of the maps (source voxel
 * coordinates); points outside sourceRegion (or NaN) leave the voxel as it
 * was. A one-plane source is remapped in 2-D. Statuses: StatusNullPointer,
 * StatusBadSize, StatusBadInterpolation (codes 5 and 7 in 2-D), StatusBadStep
 * (2-D), the warnings StatusSourceOutside and StatusPlaneOutside. */
LUMR_REMAP(lumrRemap_8u_C1PV, uint8_t);
LUMR_REMAP(lumrRemap_16u_C1PV, uint16_t);
LUMR_REMAP(lumrRemap_32f_C1PV, float);

/* Affine warp by a 3x4 row-major float64 matrix (source to destination). */
#define LUMR_WARP_AFFINE(name, T)                                                               \
    LUMR_API Status name(const T* const* source, int32_t sourceWidth, int32_t sourceHeight,     \
                         int32_t sourceDepth, int32_t sourceRowStep, int32_t sourceX,           \
                         int32_t sourceY, int32_t sourceZ, int32_t sourceRegionWidth,           \
                         int32_t sourceRegionHeight, int32_t sourceRegionDepth, T* const* dest, \
                         int32_t destRowStep, int32_t destX, int32_t destY, int32_t destZ,      \
                         int32_t destWidth, int32_t destHeight, int32_t destDepth,              \
                         const double* matrix, int32_t interp, void* workBuffer)

/* Affine warp: every voxel of destRegion samples the source at the point the
 * inverse of `matrix` (3 x 4, row-major, source to destination) maps it to;
 * points outside sourceRegion leave the voxel as it was. workBuffer is not
 * used. A one-plane source is warped in 2-D. Statuses: StatusNullPointer,
 * StatusBadSize, StatusSingularTransform, StatusBadInterpolation,
 * StatusRegionTooSmall and StatusAllocFailed (2-D), the warnings
 * StatusSourceOutside, StatusPlaneOutside and StatusNoDestinationOverlap. */
LUMR_WARP_AFFINE(lumrWarpAffine_8u_C1PV, uint8_t);
LUMR_WARP_AFFINE(lumrWarpAffine_16u_C1PV, uint16_t);
LUMR_WARP_AFFINE(lumrWarpAffine_32f_C1PV, float);

/* 3-D integer convolution of int16 volumes. */
/* Bytes of scratch lumrFilter_16s_C1PV needs (4 * destWidth + 64).
 * StatusNullPointer, StatusBadSize (a size < 1 or a result beyond int32),
 * StatusBadChannels. */
LUMR_API Status lumrFilterGetBufSize(int32_t destWidth, int32_t destHeight, int32_t destDepth,
                                     int32_t kernelWidth, int32_t kernelHeight,
                                     int32_t kernelDepth, int32_t channelCount,
                                     int32_t* bufferSize);
/* dest(x, y, z) = round-to-even(sum of kernel taps times source voxels /
 * divisor), saturated to int16, over a destWidth x destHeight x destDepth
 * block. The kernel is kernelWidth x kernelHeight x kernelDepth int32 in x,
 * y, z order, applied mirrored about the anchor; the source must hold every
 * voxel it reaches (no border handling). Statuses: StatusNullPointer (source,
 * dest, kernel; workBuffer for 3x3x3 and 5x5x5 kernels), StatusBadSize (a
 * size < 1, divisor 0). */
LUMR_API Status lumrFilter_16s_C1PV(const int16_t* const* source, int32_t sourceRowStep,
                                    int16_t* const* dest, int32_t destRowStep,
                                    int32_t destWidth, int32_t destHeight, int32_t destDepth,
                                    const int32_t* kernel, int32_t kernelWidth,
                                    int32_t kernelHeight, int32_t kernelDepth, int32_t anchorX,
                                    int32_t anchorY, int32_t anchorZ, int32_t divisor,
                                    void* workBuffer);

#undef LUMR_RESIZE_V
#undef LUMR_RESIZE_PV
#undef LUMR_REMAP
#undef LUMR_WARP_AFFINE

/* ------------------------------------------------- layout checks (C89) -- */

#define LUMR_LAYOUT_CHECK(name, cond) typedef char lumrLayoutCheck_##name[(cond) ? 1 : -1]
#define LUMR_PTR ((size_t)sizeof(void*))

LUMR_LAYOUT_CHECK(point3d, sizeof(Point3D) == 12);
LUMR_LAYOUT_CHECK(boundbox, sizeof(BoundBox) == 24 && offsetof(BoundBox, max) == 12);
LUMR_LAYOUT_CHECK(triangleaccel, sizeof(TriangleAccel) == 40 &&
                                     offsetof(TriangleAccel, normalU) == 4 &&
                                     offsetof(TriangleAccel, originK) == 8 &&
                                     offsetof(TriangleAccel, normalW) == 12 &&
                                     offsetof(TriangleAccel, originU) == 16 &&
                                     offsetof(TriangleAccel, originW) == 20 &&
                                     offsetof(TriangleAccel, edge1U) == 24 &&
                                     offsetof(TriangleAccel, edge1W) == 28 &&
                                     offsetof(TriangleAccel, edge0U) == 32 &&
                                     offsetof(TriangleAccel, edge0W) == 36);
LUMR_LAYOUT_CHECK(kdtreenode, sizeof(KDTreeNode) == 8 && offsetof(KDTreeNode, word1) == 4);
LUMR_LAYOUT_CHECK(volumesize, sizeof(VolumeSize) == 12 && offsetof(VolumeSize, depth) == 8);
LUMR_LAYOUT_CHECK(cuboid, sizeof(Cuboid) == 24 && offsetof(Cuboid, width) == 12 &&
                              offsetof(Cuboid, depth) == 20);
LUMR_LAYOUT_CHECK(vec3planes, sizeof(Vec3Planes) == 3 * LUMR_PTR &&
                                  offsetof(Vec3Planes, z) == 2 * LUMR_PTR);
/* i386: 32 / 20 / 12 / 16; x86-64: 48 / 24 / 24 / 24. */
LUMR_LAYOUT_CHECK(libversion, offsetof(LibVersion, cpuTag) == 16 &&
                                  offsetof(LibVersion, nameText) == (LUMR_PTR == 4 ? 20 : 24) &&
                                  offsetof(LibVersion, versionText) ==
                                      (LUMR_PTR == 4 ? 24 : 32) &&
                                  offsetof(LibVersion, dateText) == (LUMR_PTR == 4 ? 28 : 40) &&
                                  sizeof(LibVersion) == (LUMR_PTR == 4 ? 32 : 48));
LUMR_LAYOUT_CHECK(kdtreebuildparams, offsetof(KDTreeBuildParams, maxDepth) == 4 &&
                                         offsetof(KDTreeBuildParams, subdivisionFactor) == 8 &&
                                         offsetof(KDTreeBuildParams, memoryLimitMiB) == 12 &&
                                         offsetof(KDTreeBuildParams, clipBox) == 16 &&
                                         sizeof(KDTreeBuildParams) ==
                                             (LUMR_PTR == 4 ? 20 : 24));
LUMR_LAYOUT_CHECK(intersectcontext,
                  offsetof(IntersectContext, triangleAccel) == LUMR_PTR &&
                      offsetof(IntersectContext, kdTreeRoot) == 2 * LUMR_PTR &&
                      sizeof(IntersectContext) == 3 * LUMR_PTR);
LUMR_LAYOUT_CHECK(shstate, offsetof(SHState, type) == 4 && offsetof(SHState, table1) == 8 &&
                               offsetof(SHState, table2) == (LUMR_PTR == 4 ? 12 : 16) &&
                               sizeof(SHState) == (LUMR_PTR == 4 ? 16 : 24));

#undef LUMR_PTR
#undef LUMR_LAYOUT_CHECK

#ifdef __cplusplus
}
#endif

#endif /* LUMR_H */
