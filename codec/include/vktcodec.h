/*
 * vktcodec: a JPEG codec library built on the vkt building blocks.
 *
 * Decodes baseline, extended-sequential and progressive Huffman JPEG files
 * (8-bit samples, 1, 3 or 4 components) into 8-bit pixels, encodes pixels
 * into baseline or progressive JFIF (or Adobe) files, and reads and writes
 * quantized DCT coefficients for lossless work (transcoding).
 *
 * Shape of the interface:
 *   - one opaque context per decode (vktcDecoder) or encode (vktcEncoder);
 *   - settings are set on the context by name (vktcSet*), so adding a
 *     setting later changes no signature;
 *   - every call returns a vktcStatus: 0 success, VKTC_WARNING success with
 *     damaged data (the picture is delivered), negative values errors; the
 *     sentence that explains the last warning or error of a context is
 *     given by vktcDecoderMessage / vktcEncoderMessage, and vktcStatusText
 *     names a status;
 *   - memory that must be held whole (the coefficients of a progressive or
 *     two-pass file, a whole-image buffer the library allocates) is bounded
 *     by VKTC_MAX_MEMORY; sequential files decode and encode row by row in
 *     memory that grows with the width only. There is no pixel-count limit.
 *     The default limit, 2 GiB, holds the coefficients of a 350-megapixel
 *     progressive 4:4:4 file (128 bytes per 8x8 block);
 *   - a small file never makes the decoder produce an image out of all
 *     proportion to it: every 8x8 block costs at least one bit of entropy
 *     data in an intact file, so a frame header that declares more than
 *     8 blocks per byte of the file (plus a small allowance) is refused as a
 *     damaged header (VKTC_ERR_FORMAT). Entropy data that ends before the
 *     image does is damaged data (below), so the work on a damaged file is
 *     never more than on an intact one of its size.
 *
 * Damaged entropy-coded data (decoding): by default the decoder does what
 * the usual decoders do -- it keeps what it could decode, fills the rest of
 * a damaged restart interval (or of the scan, without restart markers) with
 * mid grey (all coefficients zero), resynchronises at the next restart
 * marker (markers missing or out of order are resolved as libjpeg resolves
 * them), delivers the whole image and returns VKTC_WARNING, with one
 * sentence naming the first problem in vktcDecoderMessage. Stray bytes
 * between marker segments are skipped up to the next marker, also with a
 * warning. With VKTC_STRICT set, the first such problem fails the call
 * with VKTC_ERR_DATA and nothing is delivered: no row reaches a callback or
 * the caller's buffer (a sequential file's entropy data is checked through
 * once before the first row). Header errors (no SOI, an impossible frame,
 * missing tables, unsupported processes) are always errors.
 *
 * CMYK: pixels use PAM's convention, 0 = no ink. Files with an Adobe APP14
 * marker store CMYK and YCCK inverted (255 = no ink), as every Adobe writer
 * does; the decoder turns them into PAM's CMYK.
 *
 * A context is used by one thread at a time; different contexts may be used
 * from any number of threads at once.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef VKTCODEC_H
#define VKTCODEC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VKTC_API
#else
#define VKTC_API __attribute__((visibility("default")))
#endif

#define VKTC_VERSION_MAJOR 1
#define VKTC_VERSION_MINOR 0
#define VKTC_VERSION_PATCH 0

/* ---------------------------------------------------------------------- */
/* Status */

typedef enum vktcStatus {
    VKTC_OK = 0,
    VKTC_WARNING = 1,             /* done, but the data was damaged (see the message) */
    VKTC_ERR_ARGUMENT = -1,       /* a null pointer, a bad value, a bad setting */
    VKTC_ERR_NOMEM = -2,          /* an allocation failed */
    VKTC_ERR_LIMIT = -3,          /* the work needs more memory than VKTC_MAX_MEMORY */
    VKTC_ERR_FORMAT = -4,         /* not a JPEG file, or a damaged header */
    VKTC_ERR_UNSUPPORTED = -5,    /* a valid file of a kind the codec does not read */
    VKTC_ERR_DATA = -6,           /* damaged entropy-coded data, with VKTC_STRICT set */
    VKTC_ERR_IO = -7,             /* reading or writing a file or callback failed */
    VKTC_ERR_STATE = -8,          /* a call out of order */
    VKTC_ERR_STOPPED = -9         /* a callback asked to stop */
} vktcStatus;

/* A short, constant English name for a status ("damaged data", ...). */
VKTC_API const char* vktcStatusText(int status);

/* ---------------------------------------------------------------------- */
/* Pixels */

typedef enum vktcPixelFormat {
    VKTC_PF_RGB = 0,   /* R, G, B */
    VKTC_PF_BGR = 1,
    VKTC_PF_RGBX = 2,  /* X is a filler byte: 255 on decode, ignored on encode */
    VKTC_PF_BGRX = 3,
    VKTC_PF_XRGB = 4,
    VKTC_PF_XBGR = 5,
    VKTC_PF_GRAY = 6,  /* one byte of luminance */
    VKTC_PF_CMYK = 7   /* C, M, Y, K with 0 = no ink, 255 = full ink (as PAM stores it) */
} vktcPixelFormat;

/* Bytes per pixel of a format (3, 4, 1 or 4), or 0 for an unknown format. */
VKTC_API int vktcPixelSize(int format);

/* Colour model of the samples in a file. */
typedef enum vktcColorSpace {
    VKTC_CS_GRAY = 0,
    VKTC_CS_YCBCR = 1,
    VKTC_CS_RGB = 2,   /* three components stored without colour transform */
    VKTC_CS_CMYK = 3,  /* four components stored without colour transform */
    VKTC_CS_YCCK = 4
} vktcColorSpace;

/* Chroma sampling of an encoded file. */
typedef enum vktcSubsampling {
    VKTC_SAMP_444 = 0,
    VKTC_SAMP_422 = 1,  /* chroma halved horizontally */
    VKTC_SAMP_420 = 2   /* chroma halved horizontally and vertically */
} vktcSubsampling;

/* ---------------------------------------------------------------------- */
/* Settings (vktcDecoderSet / vktcEncoderSet) */

typedef enum vktcParam {
    /* Both directions */
    VKTC_THREADS = 0,      /* threads: 1 (default), 0 = one per core. Decoding: the
                              inverse DCT, up-sampling and colour of bands of MCU
                              rows run beside the entropy decoding, and the restart
                              intervals of a scan are entropy-decoded in parallel;
                              the pixels are the same for every count. A decode
                              uses at most 64 threads and no more than its bands
                              of MCU rows */
    VKTC_MAX_MEMORY = 1,   /* bytes the context may hold whole (default 2 GiB); the
                              compressed bytes of a file source count too */
    /* Decoder */
    VKTC_STRICT = 10,      /* 1: damaged data is an error (VKTC_ERR_DATA), nothing delivered */
    VKTC_SAVE_MARKERS = 11,/* APPn/COM segments kept for vktcDecoderGetMarker:
                              VKTC_COPY_NONE (default), _COMMENTS or _ALL */
    VKTC_FAST_UPSAMPLE = 12,/* 0/1: chroma repeated instead of interpolated, with the
                              colour conversion done MCU by MCU (fused with the level
                              shift) where the sampling is 4:4:4, 4:2:2 or 4:2:0 and
                              the output is of the RGB family; as djpeg -nosmooth */
    /* Encoder */
    VKTC_QUALITY = 20,     /* 1..100, default 75 */
    VKTC_SUBSAMP = 21,     /* vktcSubsampling, default VKTC_SAMP_420 */
    VKTC_PROGRESSIVE = 22, /* 0/1: progressive file (optimal tables always) */
    VKTC_OPTIMIZE = 23,    /* 0/1: two-pass optimal Huffman tables */
    VKTC_RESTART_ROWS = 24,/* restart interval in MCU rows (0 = none) */
    VKTC_RESTART_MCUS = 25,/* restart interval in MCUs (wins over rows) */
    VKTC_GRAYSCALE = 26    /* 0/1: write luminance only */
} vktcParam;

typedef enum vktcCopy { VKTC_COPY_NONE = 0, VKTC_COPY_COMMENTS = 1, VKTC_COPY_ALL = 2 } vktcCopy;

/* ---------------------------------------------------------------------- */
/* Frame information (vktcDecoderReadHeader) */

typedef struct vktcInfo {
    int width, height;
    int components;            /* 1, 3 or 4 */
    int colorSpace;            /* vktcColorSpace */
    int progressive;           /* 1 for a progressive frame */
    int h[4], v[4];            /* sampling factors of each component */
    int restartInterval;       /* in MCUs, as the first DRI gives it; 0 = none */
    int adobeTransform;        /* APP14 transform flag, -1 without an Adobe marker */
    int jfif;                  /* 1 if a JFIF APP0 marker was present */
} vktcInfo;

/* ---------------------------------------------------------------------- */
/* Callbacks */

/* Receives `size` bytes of output. Returns 0 to go on, non-zero to stop
   (the call then fails with VKTC_ERR_STOPPED). */
typedef int (*vktcWriteFn)(void* user, const void* data, size_t size);

/* Receives `count` decoded rows starting at row `y`, each `pitch` bytes
   apart. Returns 0 to go on, non-zero to stop. */
typedef int (*vktcRowFn)(void* user, const uint8_t* rows, size_t pitch, int y, int count);

/* ---------------------------------------------------------------------- */
/* Decoding */

typedef struct vktcDecoder vktcDecoder;

VKTC_API vktcDecoder* vktcDecoderCreate(void);
VKTC_API void vktcDecoderDestroy(vktcDecoder* dec);
VKTC_API int vktcDecoderSet(vktcDecoder* dec, int param, int64_t value);
VKTC_API int64_t vktcDecoderGet(const vktcDecoder* dec, int param);

/* The source: a memory buffer (which must stay valid until the decode is
   done or another source is set), or a file by path. Setting a source
   resets the context for a new image, keeping the settings. */
VKTC_API int vktcDecoderSetSource(vktcDecoder* dec, const void* data, size_t size);
VKTC_API int vktcDecoderSetSourceFile(vktcDecoder* dec, const char* path);

/* Parses the markers up to the first scan and fills `info`. */
VKTC_API int vktcDecoderReadHeader(vktcDecoder* dec, vktcInfo* info);

/* Whole image: `dst` holds height rows of width * vktcPixelSize(format)
   bytes, `pitch` bytes apart (0 = packed). 4-component files decode to
   VKTC_PF_CMYK (or, converted, to the RGB-family formats); gray files to any
   format (gray replicated). */
VKTC_API int vktcDecoderDecodeImage(vktcDecoder* dec, int format, void* dst, size_t pitch);

/* Row by row into a callback, in order, from the calling thread: bands of
   one MCU row at one thread, of a few MCU rows (2, or 4 per thread for a
   file with restart markers or a progressive one) with more. */
VKTC_API int vktcDecoderDecodeRows(vktcDecoder* dec, int format, vktcRowFn sink, void* user);

/* Row by row into the caller's buffer: call repeatedly; each call writes up
   to `maxRows` rows and sets *rows to the number written (0 at the end).
   This form decodes on the calling thread only. */
VKTC_API int vktcDecoderStart(vktcDecoder* dec, int format);
VKTC_API int vktcDecoderReadRows(vktcDecoder* dec, void* dst, size_t pitch, int maxRows, int* rows);

/* The last warning or error of the context as one sentence ("" if none). */
VKTC_API const char* vktcDecoderMessage(const vktcDecoder* dec);

/* Saved APPn/COM segments (VKTC_SAVE_MARKERS), in file order: marker code
   (0xE0..0xEF, 0xFE) and payload (without the length field). */
VKTC_API int vktcDecoderMarkerCount(const vktcDecoder* dec);
VKTC_API int vktcDecoderGetMarker(const vktcDecoder* dec, int index, int* code, const uint8_t** data,
                                  size_t* size);
/* The ICC profile reassembled from APP2 ICC_PROFILE chunks; *size 0 if none. */
VKTC_API int vktcDecoderGetICC(const vktcDecoder* dec, const uint8_t** data, size_t* size);

/* ---------------------------------------------------------------------- */
/* Quantized coefficients */

typedef struct vktcComponent {
    int id;                    /* component identifier of the frame header */
    int h, v;                  /* sampling factors */
    int quantTable;            /* index into quant[] */
    int blocksWide, blocksHigh;/* blocks of the component: ceil(samples / 8) */
    int16_t* coef;             /* blocksHigh * blocksWide blocks of 64, natural order */
} vktcComponent;

typedef struct vktcCoefficients {
    int width, height;
    int components;
    int colorSpace;            /* vktcColorSpace */
    vktcComponent comp[4];
    uint16_t quant[4][64];     /* natural order; 0..32767 (0 as some files hold it) */
    int quantDefined[4];
} vktcCoefficients;

/* Decodes every scan into coefficients. The result belongs to the library
   and is released by vktcCoefficientsFree. */
VKTC_API int vktcDecoderReadCoefficients(vktcDecoder* dec, vktcCoefficients** coefficients);
/* Allocates zeroed coefficients for a frame geometry (for building one). */
VKTC_API int vktcCoefficientsCreate(int width, int height, int components, const int* h, const int* v,
                                    vktcCoefficients** coefficients);
VKTC_API void vktcCoefficientsFree(vktcCoefficients* coefficients);

/* ---------------------------------------------------------------------- */
/* Encoding */

typedef struct vktcEncoder vktcEncoder;

VKTC_API vktcEncoder* vktcEncoderCreate(void);
VKTC_API void vktcEncoderDestroy(vktcEncoder* enc);
VKTC_API int vktcEncoderSet(vktcEncoder* enc, int param, int64_t value);
VKTC_API int64_t vktcEncoderGet(const vktcEncoder* enc, int param);

/* The destination: a callback, or a file by path (written to a temporary
   name in the same directory and renamed when complete). Without one, the
   output is collected in memory and given by vktcEncoderGetOutput. */
VKTC_API int vktcEncoderSetDestination(vktcEncoder* enc, vktcWriteFn write, void* user);
VKTC_API int vktcEncoderSetDestinationFile(vktcEncoder* enc, const char* path);
/* The bytes written into memory by the last finished encode (valid until the
   next call on the context). */
VKTC_API int vktcEncoderGetOutput(const vktcEncoder* enc, const uint8_t** data, size_t* size);

/* Extra segments written after the JFIF/Adobe marker, in the order added:
   APPn (0xE0..0xEF) or COM (0xFE), payload without the length field. */
VKTC_API int vktcEncoderAddMarker(vktcEncoder* enc, int code, const void* data, size_t size);
/* An ICC profile, written as APP2 ICC_PROFILE chunks. */
VKTC_API int vktcEncoderSetICC(vktcEncoder* enc, const void* data, size_t size);

/* Whole image: `pixels` holds height rows of width * vktcPixelSize(format)
   bytes, `pitch` bytes apart (0 = packed). RGB-family and gray input give
   JFIF files (gray input, or VKTC_GRAYSCALE, one component); CMYK input
   (255 = full ink) gives an Adobe YCCK file storing the inverted values, as
   Adobe writers do. A sequential file with standard tables is written band
   by band as the rows are converted; progressive and optimised files hold
   their coefficients (VKTC_MAX_MEMORY bounds them: VKTC_ERR_LIMIT). The
   bytes are the same for every VKTC_THREADS. */
VKTC_API int vktcEncoderEncodeImage(vktcEncoder* enc, const void* pixels, int width, size_t pitch,
                                    int height, int format);

/* Row by row: Start, then rows in order (any counts), then Finish; the
   rows given to a call may be reused when it returns. Finish before the
   last row is VKTC_ERR_STATE and abandons the file (a file destination is
   then not created). */
VKTC_API int vktcEncoderStart(vktcEncoder* enc, int width, int height, int format);
VKTC_API int vktcEncoderWriteRows(vktcEncoder* enc, const void* rows, size_t pitch, int count);
VKTC_API int vktcEncoderFinish(vktcEncoder* enc);

/* Writes a file from quantized coefficients (baseline, or progressive with
   VKTC_PROGRESSIVE; VKTC_OPTIMIZE and the restart settings apply;
   VKTC_GRAYSCALE keeps the first component of a YCbCr frame). Markers,
   table slots and scans are those jpegtran writes for the colour space.
   Quantizers above 255 give 16-bit DQT segments and an extended frame. */
VKTC_API int vktcEncoderWriteCoefficients(vktcEncoder* enc, const vktcCoefficients* coefficients);

VKTC_API const char* vktcEncoderMessage(const vktcEncoder* enc);

/* ---------------------------------------------------------------------- */
/* Lossless transcoding, with jpegtran's behaviour for the same options. */

typedef struct vktcTranscodeOptions {
    int progressive;  /* 1: progressive output */
    int baseline;     /* 1: sequential output even from a progressive input */
    int optimize;     /* 1: optimal Huffman tables */
    int restartRows;  /* restart interval in MCU rows (0 = none) */
    int restartMcus;  /* restart interval in MCUs (wins over rows) */
    int copy;         /* vktcCopy, default VKTC_COPY_COMMENTS */
    int grayscale;    /* 1: keep the luminance component only */
} vktcTranscodeOptions;

/* Sets jpegtran's defaults. */
VKTC_API void vktcTranscodeDefaults(vktcTranscodeOptions* options);

/* Transcodes `data` into `write` (or, with `write` null, into memory given
   back in *out / *outSize, released with vktcFree). `message` (may be null)
   receives the warning or error text, up to `messageSize` bytes. The output
   is byte for byte what jpegtran writes with the same options. Damaged
   entropy-coded data is filled in as the decoder fills it and the file is
   written: VKTC_WARNING with the decoder's message. */
VKTC_API int vktcTranscode(const void* data, size_t size, const vktcTranscodeOptions* options,
                           vktcWriteFn write, void* user, uint8_t** out, size_t* outSize,
                           char* message, size_t messageSize);

VKTC_API void vktcFree(void* p);

/* Version "major.minor.patch". */
VKTC_API const char* vktcVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* VKTCODEC_H */
