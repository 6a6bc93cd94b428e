/* SPDX-License-Identifier: Apache-2.0 */
/* A first program: a unit square of two triangles in the plane z = 0, seen
 * from above by a 4 x 4 packet of eye rays; prints which triangle each ray
 * hits and at what distance. */
#include <stdio.h>

#include "lumr.h"

int main(void) {
    /* Vertices, and four int32 per triangle: three corners and one unused. */
    const Point3D vertex[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const int32_t triangle[8] = {0, 1, 2, 0, 0, 2, 3, 0};
    TriangleAccel accel[2];
    BoundBox box;
    KDTreeNode* tree = NULL;
    int32_t treeSize = 0;
    const KDTreeBuildParams params = {KDTreeBuildSAH, 50, 0.5f, 128, NULL};
    IntersectContext scene;

    /* Eye above the square's centre; ray i looks at a point of a 4 x 4 grid
     * spread over -0.25 .. 1.25, so the outer rays miss. */
    const Point3D eye = {0.5f, 0.5f, 2.0f};
    float dx[16], dy[16], dz[16], distance[16], u[16], v[16];
    float* barycentric[2] = {u, v};
    int32_t hit[16];
    Vec3Planes direction;
    Status status;
    int i;

    for (i = 0; i < 16; ++i) {
        dx[i] = -0.25f + 0.5f * (float)(i % 4) - eye.x;
        dy[i] = -0.25f + 0.5f * (float)(i / 4) - eye.y;
        dz[i] = -eye.z;
        distance[i] = 10.0f; /* the ray's limit, in units of its direction */
    }
    direction.x = dx;
    direction.y = dy;
    direction.z = dz;

    lumrTriangleAccelInit(accel, vertex, triangle, 2);
    lumrSetBoundBox_32f(vertex, 4, &box);
    status = lumrKDTreeBuildAlloc(&tree, vertex, triangle, 4, 2, &treeSize, &params);
    if (status != StatusOk) {
        fprintf(stderr, "kd-tree build failed: status %d\n", (int)status);
        return 1;
    }
    scene.boundBox = &box;
    scene.triangleAccel = accel;
    scene.kdTreeRoot = tree;

    status = lumrIntersectEyeSO_32f(&eye, &direction, distance, barycentric, hit, &scene, 4, 4);
    lumrKDTreeFree(tree);
    if (status != StatusOk) {
        fprintf(stderr, "intersection failed: status %d\n", (int)status);
        return 1;
    }
    for (i = 0; i < 16; ++i) {
        if (hit[i] >= 0)
            printf("ray %2d: triangle %d at t = %.3f\n", i, (int)hit[i], distance[i]);
        else
            printf("ray %2d: no hit\n", i);
    }
    return 0;
}
