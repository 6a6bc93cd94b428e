/* SPDX-License-Identifier: Apache-2.0 */
/* A small host program: reads the version record and shades a packet of
 * eight rays with the masked arithmetic (rays 2 and 5 hit nothing). */
#include <stdio.h>

#include "lumr.h"

int main(void) {
    const LibVersion* version = lumrGetLibVersion();
    int32_t hit[8] = {0, 3, -1, 7, 7, 3, -1, 0};
    float intensity[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float distance[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float r[8] = {0}, g[8] = {0}, b[8] = {0};
    float one[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    Vec3Planes colour;
    Vec3Planes white;
    const float lightColour[3] = {1.0f, 0.9f, 0.8f};
    Status status;
    int i;

    colour.x = r;
    colour.y = g;
    colour.z = b;
    white.x = one;
    white.y = one;
    white.z = one;

    printf("%s, version %s, built %s\n", version->nameText, version->versionText,
           version->dateText);

    /* Inverse-distance falloff, then accumulate the light colour. */
    status = lumrDiv_32f_C1IM(distance, hit, intensity, 8);
    if (status != StatusOk) return 1;
    status = lumrAddMulMul_32f_AC1P3IM(lightColour, intensity, &white, hit, &colour, 8);
    if (status != StatusOk) return 1;

    for (i = 0; i < 8; ++i)
        printf("ray %d: triangle %2d  colour (%.3f, %.3f, %.3f)\n", i, (int)hit[i], r[i], g[i],
               b[i]);
    return 0;
}
