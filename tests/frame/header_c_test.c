/* SPDX-License-Identifier: Apache-2.0 */
/* The public headers used from C: the version record, a masked call and the
 * status text. */
#include <stdio.h>
#include <string.h>

#include "lumcore.h"
#include "lumr.h"

/* main returns 1 at the first check that fails, after printing which one, and returns 0 only when
   every check passes. */
int main(void) {
    const LibVersion* v = lumrGetLibVersion();
    float data[2] = {2.0f, 3.0f};
    float factors[2] = {4.0f, 5.0f};
    /* Mask 0 keeps element 0, so it becomes 2 * 4 = 8; the negative mask of element 1 sets it to 0
       instead of 3 * 5. */
    int32_t mask[2] = {0, -1};
    void* block;
    /* Every status the library returns, with the name its text must give. */
    static const struct {
        Status value;
        const char* name;
    } statuses[] = {{StatusOk, "StatusOk"},
                    {StatusEmptyRegion, "StatusEmptyRegion"},
                    {StatusDivByZero, "StatusDivByZero"},
                    {StatusPlaneOutside, "StatusPlaneOutside"},
                    {StatusNoDestinationOverlap, "StatusNoDestinationOverlap"},
                    {StatusSourceOutside, "StatusSourceOutside"},
                    {StatusInternalError, "StatusInternalError"},
                    {StatusOutOfMemory, "StatusOutOfMemory"},
                    {StatusBadArgument, "StatusBadArgument"},
                    {StatusBadSize, "StatusBadSize"},
                    {StatusOutOfRange, "StatusOutOfRange"},
                    {StatusNullPointer, "StatusNullPointer"},
                    {StatusAllocFailed, "StatusAllocFailed"},
                    {StatusBadParameters, "StatusBadParameters"},
                    {StatusBadStep, "StatusBadStep"},
                    {StatusBadInterpolation, "StatusBadInterpolation"},
                    {StatusBadScale, "StatusBadScale"},
                    {StatusBadChannels, "StatusBadChannels"},
                    {StatusSingularTransform, "StatusSingularTransform"},
                    {StatusRegionTooSmall, "StatusRegionTooSmall"},
                    {-3, "StatusUnknown"}};
    size_t i;

    /* The numbers and texts of the version record must read the same through the C declarations. */
    if (v->versionMajor != 8 || v->versionMinor != 1 || v->versionPatch != 0 ||
        v->revision != 41664 || strcmp(v->cpuTag, "w7") != 0 ||
        strcmp(v->versionText, "8.1.0 (r41664)") != 0) {
        printf("version record reads wrong from C\n");
        return 1;
    }
    if (lumrMul_32f_C1IM(factors, mask, data, 2) != StatusOk || data[0] != 8.0f ||
        data[1] != 0.0f) {
        printf("masked multiply from C failed\n");
        return 1;
    }
    block = lumMalloc(100);
    /* The low six bits of the address are zero only on a 64-byte boundary. */
    if (block == NULL || ((size_t)block & 63) != 0) {
        printf("lumMalloc block missing or not 64-byte aligned\n");
        return 1;
    }
    lumFree(block);
    /* For each row the name must match, the meaning must be at least five characters, and a call
       with a null meaning pointer must be accepted and return the very same name pointer; the row
       with -3 checks that a value outside the list gets the StatusUnknown name. */
    for (i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
        const char* meaning = NULL;
        const char* name = lumrStatusText(statuses[i].value, &meaning);
        if (strcmp(name, statuses[i].name) != 0 || meaning == NULL || strlen(meaning) < 5 ||
            lumrStatusText(statuses[i].value, NULL) != name) {
            printf("status %d: text %s, expected %s\n", (int)statuses[i].value, name,
                   statuses[i].name);
            return 1;
        }
    }
    printf("header usable from C\n");
    return 0;
}
