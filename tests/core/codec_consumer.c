/* A C99 program on the codec's static archive: encodes a 16x16 gray
   gradient into memory with two threads, decodes it again and checks that
   the picture comes back within a few levels, so that the link (the thread
   library and the C++ runtime the archives need) is exercised by real work,
   not only resolved. */
#include <stdio.h>
#include <stdlib.h>

#include "vktcodec.h"

int main(void) {
    unsigned char pixels[16 * 16], back[16 * 16];
    const uint8_t* jpeg = NULL;
    size_t size = 0;
    int i, worst = 0;
    vktcEncoder* e = vktcEncoderCreate();
    vktcDecoder* d = vktcDecoderCreate();
    vktcInfo info;
    for (i = 0; i < 16 * 16; ++i) pixels[i] = (unsigned char)(i % 16 * 8 + i / 16 * 4);
    if (!e || !d || vktcEncoderSet(e, VKTC_QUALITY, 95) != VKTC_OK || vktcEncoderSet(e, VKTC_THREADS, 2) != VKTC_OK ||
        vktcEncoderEncodeImage(e, pixels, 16, 0, 16, VKTC_PF_GRAY) != VKTC_OK ||
        vktcEncoderGetOutput(e, &jpeg, &size) != VKTC_OK || vktcDecoderSetSource(d, jpeg, size) != VKTC_OK ||
        vktcDecoderReadHeader(d, &info) != VKTC_OK || info.width != 16 || info.height != 16 ||
        vktcDecoderDecodeImage(d, VKTC_PF_GRAY, back, 0) != VKTC_OK) {
        fprintf(stderr, "codec consumer: encode or decode failed\n");
        return 1;
    }
    for (i = 0; i < 16 * 16; ++i) {
        const int diff = abs(pixels[i] - back[i]);
        if (diff > worst) worst = diff;
    }
    vktcDecoderDestroy(d);
    vktcEncoderDestroy(e);
    if (worst > 4) {
        fprintf(stderr, "codec consumer: a sample came back %d levels off\n", worst);
        return 1;
    }
    printf("codec consumer: %zu bytes, largest error %d\n", size, worst);
    return 0;
}
