/* vkt: exact-integer building blocks for JPEG codecs -- shared types.
 *
 * Every function of the library returns a vktResult (except the version
 * query). Zero is success, positive values are warnings, negative values are
 * errors. Arguments are checked before any data is touched; the first failing
 * check decides the status and nothing is written.
 *
 * Regions are addressed as (pointer to the first element, row step in BYTES,
 * extent). A step must be at least 1 and is never compared with the width:
 * the caller guarantees that every row of the region lies in valid memory.
 * 8x8 blocks are 64 contiguous elements in natural (row-major) order. */
#ifndef VKT_TYPES_H
#define VKT_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VKT_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define VKT_API __attribute__((visibility("default")))
#else
#define VKT_API
#endif

typedef int32_t vktResult;

enum {
    vktOk = 0,
    vktWarnDivByZero = 6,   /* a zero quantizer met while forming reciprocals */
    vktWarnMarker = 10,     /* the Huffman bit reader met a JPEG marker */
    vktErrRange = -5,       /* a scan parameter (Ss, Se, Al) out of range */
    vktErrSize = -6,        /* an extent or length below 1 */
    vktErrNullPtr = -8,     /* a null pointer, or a failed allocation */
    vktErrStep = -14,       /* a row step below 1 */
    vktErrShortBuffer = -62,/* input ended before the bits needed, or output full */
    vktErrHuffValue = -63,  /* a value too large for the progressive codes */
    vktErrHuffTable = -64   /* a table that cannot be built, or a symbol without code */
};

/* A region size, passed by value. */
typedef struct {
    int32_t width;
    int32_t height;
} vktiExtent;

/* The constant version record (see vktjGetLibVersion). */
typedef struct {
    int32_t major;
    int32_t minor;
    int32_t release;
    int32_t build;
    char targetCode[4];
    const char* name;
    const char* versionText;
    const char* buildDate;
} vktjLibVersion;

/* Opaque Huffman objects. Place them in caller memory of the size that the
 * matching ...GetBufSize reports and prepare them with ...Init, or let
 * ...InitAlloc allocate them and release them with a ...Free function. */
typedef struct vktiDecodeHuffmanSpec vktiDecodeHuffmanSpec;
typedef struct vktiDecodeHuffmanState vktiDecodeHuffmanState;
typedef struct vktiEncodeHuffmanSpec vktiEncodeHuffmanSpec;
typedef struct vktiEncodeHuffmanState vktiEncodeHuffmanState;

#ifdef __cplusplus
}
#endif

#endif
