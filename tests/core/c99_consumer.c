/* A C99 program using the public header: compiled with -std=c99 -Wall
 * -Wextra -Werror -pedantic and linked against the shared library. */
#include <stdio.h>
#include <string.h>

#include "vkt.h"

int main(void) {
    const vktjLibVersion* v = vktjGetLibVersion();
    uint8_t src[4] = {0, 100, 128, 255};
    int16_t mid[4];
    uint8_t back[4];
    vktiExtent roi;
    roi.width = 4;
    roi.height = 1;
    if (v == NULL || strcmp(v->name, "vktjm6") != 0) return 1;
    if (vktiSub128_JPEG_8u16s_C1R(src, 4, mid, 8, roi) != vktOk) return 2;
    if (mid[0] != -128 || mid[3] != 127) return 3;
    if (vktiAdd128_JPEG_16s8u_C1R(mid, 8, back, 4, roi) != vktOk) return 4;
    if (memcmp(src, back, 4) != 0) return 5;
    if (vktiSub128_JPEG_8u16s_C1R(src, 0, mid, 8, roi) != vktErrStep) return 6;
    printf("%s %s\n", v->name, v->versionText);
    return 0;
}
