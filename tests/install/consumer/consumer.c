/* SPDX-License-Identifier: Apache-2.0 */
/* A small program of another project: takes memory from liblumcore, scales
 * it with a masked multiply from liblumr and prints the library's version. */
#include <lumcore.h>
#include <lumr.h>
#include <stdio.h>

int main(void) {
    const float factors[4] = {2.0f, 3.0f, 4.0f, 5.0f};
    const int32_t mask[4] = {0, -1, 7, -1};
    /* Elements whose mask is negative are multiplied by zero. */
    const float expected[4] = {2.0f, 0.0f, 4.0f, 0.0f};
    float* data = (float*)lumMalloc(4 * sizeof(float));
    const LibVersion* version = lumrGetLibVersion();
    Status status;
    int wrong = 0;
    int i;
    if (!data) return 1;
    for (i = 0; i < 4; ++i) data[i] = 1.0f;
    status = lumrMul_32f_C1IM(factors, mask, data, 4);
    for (i = 0; i < 4; ++i) wrong |= data[i] != expected[i];
    lumFree(data);
    if (status != StatusOk || wrong) {
        fprintf(stderr, "masked multiply: status %d, %s results\n", status,
                wrong ? "wrong" : "right");
        return 1;
    }
    printf("lumr %d.%d.%d\n", version->versionMajor, version->versionMinor, version->versionPatch);
    return 0;
}
