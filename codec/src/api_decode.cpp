// The decoding half of the C API over JpegReader: argument checks first,
// then the work.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "decoder.h"
#include "vktcodec.h"

// One decoder handle: the reader, the source it parses and the state of a row-by-row read. The
// decode calls share the single reader, so starting one ends a pull in progress.
struct vktcDecoder {
    vktc::JpegReader r;
    // Not owned through this pointer: it refers to the caller's memory or into file below. It is
    // kept so that begin can hand the same bytes to the reader again.
    const uint8_t* src = nullptr;
    size_t srcSize = 0;
    std::vector<uint8_t> file;     // the bytes of a file source
    // A separate flag, since an empty source may legally have a null src.
    bool haveSource = false;
    bool used = false;             // a decode ran: the next one starts over
    std::string message;
    // Pull mode (Start / ReadRows).
    bool pulling = false;
    int format = 0;
    // One band of decoded rows, filled by nextBand and emptied piecemeal by vktcDecoderReadRows.
    std::vector<uint8_t> band;
    size_t bandPitch = 0;
    // Rows held in band, and how many of them were already handed out. When the two are equal the
    // band is used up and the next one is due.
    int bandRows = 0, bandUsed = 0;
    // Set once nextBand delivers no rows, so later reads return zero rows without asking the
    // reader again.
    bool pullDone = false;
    int pullStatus = VKTC_OK;
};

namespace {

bool valid_format(int f) { return f >= VKTC_PF_RGB && f <= VKTC_PF_CMYK; }

// Copies the reader's message into the handle and passes the status through. Callers that set a
// message of their own must not go through here afterwards, or it would be overwritten.
int finish(vktcDecoder* d, int st) {
    d->message = d->r.message();
    return st;
}

// Starts a decode over: the reader forgets a previous image, keeps settings.
int begin(vktcDecoder* d) {
    if (!d->haveSource) return VKTC_ERR_STATE;
    // The first decode after setting a source skips the reset, so a header already parsed by
    // vktcDecoderReadHeader is kept.
    if (d->used) d->r.reset(d->src, d->srcSize);
    d->used = true;
    // The reader is about to move, so the rows left of an earlier pull are void;
    // vktcDecoderReadRows then answers VKTC_ERR_STATE until the next successful vktcDecoderStart.
    d->pulling = false;
    return VKTC_OK;
}

}  // namespace

extern "C" {

// The nothrow form turns a failed allocation of the handle into a null result, as C callers
// expect.
vktcDecoder* vktcDecoderCreate(void) { return new (std::nothrow) vktcDecoder(); }

void vktcDecoderDestroy(vktcDecoder* dec) { delete dec; }

int vktcDecoderSet(vktcDecoder* dec, int param, int64_t value) {
    if (!dec) return VKTC_ERR_ARGUMENT;
    // A reference, so an accepted value lands directly in the reader's settings, while a refused
    // one leaves the old value in place.
    vktc::DecodeSettings& s = dec->r.settings;
    switch (param) {
        case VKTC_THREADS:
            // 0 is accepted too. The image and row-callback decodes take the single-threaded path
            // for exactly 1 and hand any other value to decodeThreaded.
            if (value < 0 || value > 1024) return VKTC_ERR_ARGUMENT;
            s.threads = int(value);
            return VKTC_OK;
        case VKTC_MAX_MEMORY:
            if (value < 1) return VKTC_ERR_ARGUMENT;
            s.maxMemory = value;
            return VKTC_OK;
        case VKTC_STRICT:
            if (value != 0 && value != 1) return VKTC_ERR_ARGUMENT;
            s.strict = value == 1;
            return VKTC_OK;
        case VKTC_SAVE_MARKERS:
            if (value < VKTC_COPY_NONE || value > VKTC_COPY_ALL) return VKTC_ERR_ARGUMENT;
            s.saveMarkers = int(value);
            return VKTC_OK;
        case VKTC_FAST_UPSAMPLE:
            if (value != 0 && value != 1) return VKTC_ERR_ARGUMENT;
            s.fastUpsample = value == 1;
            return VKTC_OK;
        default: return VKTC_ERR_ARGUMENT;
    }
}

// Errors share the return value with the setting itself, so a caller should pass a valid handle
// and a known param.
int64_t vktcDecoderGet(const vktcDecoder* dec, int param) {
    if (!dec) return VKTC_ERR_ARGUMENT;
    const vktc::DecodeSettings& s = dec->r.settings;
    switch (param) {
        case VKTC_THREADS: return s.threads;
        case VKTC_MAX_MEMORY: return s.maxMemory;
        case VKTC_STRICT: return s.strict ? 1 : 0;
        case VKTC_SAVE_MARKERS: return s.saveMarkers;
        case VKTC_FAST_UPSAMPLE: return s.fastUpsample ? 1 : 0;
        default: return VKTC_ERR_ARGUMENT;
    }
}

// Keeps the pointer without copying the bytes. The caller must leave them in place and unchanged
// until another source is set or the decoder is destroyed, since later decodes start over from
// them.
int vktcDecoderSetSource(vktcDecoder* dec, const void* data, size_t size) {
    if (!dec || (!data && size)) return VKTC_ERR_ARGUMENT;
    // Swapping with an empty vector releases the memory of an earlier file source; clear() would
    // keep its capacity.
    std::vector<uint8_t>().swap(dec->file);
    dec->src = static_cast<const uint8_t*>(data);
    dec->srcSize = size;
    dec->r.reset(dec->src, size);
    dec->haveSource = true;
    // The reader was reset just above, so begin need not do it again.
    dec->used = false;
    dec->pulling = false;
    dec->message.clear();
    return VKTC_OK;
}

// Loads the whole file into the handle, then sets it up as vktcDecoderSetSource does for caller
// memory.
int vktcDecoderSetSourceFile(vktcDecoder* dec, const char* path) {
    if (!dec || !path) return VKTC_ERR_ARGUMENT;
    // The old source is given up before the file is opened. After any failure below the decoder
    // has no source, and a decode returns VKTC_ERR_STATE rather than silently using the previous
    // image.
    dec->haveSource = false;
    dec->pulling = false;
    std::vector<uint8_t>().swap(dec->file);
    // The reader must not go on referring to the bytes just released.
    dec->r.reset(nullptr, 0);
    FILE* fp = std::fopen(path, "rb");
    if (!fp) {
        dec->message = std::string("cannot open ") + path;
        return VKTC_ERR_IO;
    }
    std::fseek(fp, 0, SEEK_END);
    const long len = std::ftell(fp);
    std::fseek(fp, 0, SEEK_SET);
    // ftell gives -1 where there is no position to report, as with a pipe.
    if (len < 0) {
        std::fclose(fp);
        dec->message = std::string("cannot read ") + path;
        return VKTC_ERR_IO;
    }
    // The compressed file is held whole; it counts against the limit.
    if (int64_t(len) > dec->r.settings.maxMemory) {
        std::fclose(fp);
        dec->message = std::string(path) + " is larger than the memory limit";
        return VKTC_ERR_LIMIT;
    }
    try {
        dec->file.resize(size_t(len));
    } catch (const std::bad_alloc&) {
        std::fclose(fp);
        dec->message = "out of memory";
        return VKTC_ERR_NOMEM;
    }
    const size_t got = len ? std::fread(dec->file.data(), 1, size_t(len), fp) : 0;
    std::fclose(fp);
    // A short count means a read error or a file that shrank after it was measured; a partial
    // image is not accepted as a source.
    if (got != size_t(len)) {
        dec->message = std::string("cannot read ") + path;
        return VKTC_ERR_IO;
    }
    // Taken after the resize, which is what settles the address of the buffer.
    dec->src = dec->file.data();
    dec->srcSize = dec->file.size();
    dec->r.reset(dec->src, dec->srcSize);
    dec->haveSource = true;
    dec->used = false;
    dec->message.clear();
    return VKTC_OK;
}

int vktcDecoderReadHeader(vktcDecoder* dec, vktcInfo* info) {
    if (!dec || !info) return VKTC_ERR_ARGUMENT;
    if (!dec->haveSource) return VKTC_ERR_STATE;
    // Rewinds when an earlier decode left the reader without a header. If the header is known
    // there is no reset, so asking for it between two vktcDecoderReadRows calls does not send the
    // reader back to the start.
    if (!dec->r.headerRead() && dec->used) dec->r.reset(dec->src, dec->srcSize);
    const int st = dec->r.readHeader();
    if (st < 0) return finish(dec, st);
    const vktc::Frame& f = dec->r.frame();
    vktcInfo out;
    // The result is built in a local copy and stored at the end, so a failure leaves the caller's
    // struct untouched. Zeroing covers the h and v entries of components the image lacks.
    std::memset(&out, 0, sizeof out);
    out.width = f.width;
    out.height = f.height;
    out.components = int(f.comps.size());
    switch (f.color) {
        case vktc::ColorModel::Gray: out.colorSpace = VKTC_CS_GRAY; break;
        case vktc::ColorModel::YCbCr: out.colorSpace = VKTC_CS_YCBCR; break;
        case vktc::ColorModel::RGB: out.colorSpace = VKTC_CS_RGB; break;
        case vktc::ColorModel::CMYK: out.colorSpace = VKTC_CS_CMYK; break;
        case vktc::ColorModel::YCCK: out.colorSpace = VKTC_CS_YCCK; break;
    }
    out.progressive = f.progressive ? 1 : 0;
    for (size_t i = 0; i < f.comps.size(); ++i) {
        out.h[i] = f.comps[i].h;
        out.v[i] = f.comps[i].v;
    }
    out.restartInterval = dec->r.restartInterval();
    out.adobeTransform = dec->r.adobe();
    out.jfif = dec->r.jfif() ? 1 : 0;
    *info = out;
    // VKTC_WARNING still counts as success here: info has been filled in.
    return finish(dec, dec->r.warned() ? VKTC_WARNING : VKTC_OK);
}

int vktcDecoderDecodeImage(vktcDecoder* dec, int format, void* dst, size_t pitch) {
    if (!dec || !valid_format(format) || !dst) return VKTC_ERR_ARGUMENT;
    int st = begin(dec);
    if (st != VKTC_OK) return st;
    // The header comes first because the width is needed to check the pitch before any pixel is
    // written.
    st = dec->r.readHeader();
    if (st < 0) return finish(dec, st);
    const vktc::Frame& f = dec->r.frame();
    // Smallest legal pitch. For 100 pixels of 3 bytes it is 300: pitch 0 becomes 300, 320 leaves
    // 20 spare bytes per row, and 299 is refused.
    const size_t row = size_t(f.width) * vktc::pixel_size(format);
    if (pitch == 0) pitch = row;
    if (pitch < row) return VKTC_ERR_ARGUMENT;
    // With a destination and no sink, decodeThreaded writes into the caller's image.
    if (dec->r.settings.threads != 1) {
        st = dec->r.decodeThreaded(format, dec->r.settings.threads, static_cast<uint8_t*>(dst), pitch, nullptr,
                                   nullptr);
        return finish(dec, st);
    }
    st = dec->r.start(format);
    if (st < 0) return finish(dec, st);
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (;;) {
        int y0 = 0, rows = 0;
        // The band goes straight into the caller's rows.
        st = dec->r.nextBand(out, pitch, y0, rows);
        if (st < 0) return finish(dec, st);
        // Zero rows without an error marks the end of the image.
        if (rows == 0) break;
        // Advancing by the row count relies on bands arriving top to bottom without gaps, so y0 is
        // not needed here.
        out += pitch * size_t(rows);
    }
    return finish(dec, dec->r.warned() ? VKTC_WARNING : VKTC_OK);
}

// Delivers the image to sink in bands, tightly packed with no padding between rows. A nonzero
// return from sink ends the decode with VKTC_ERR_STOPPED.
int vktcDecoderDecodeRows(vktcDecoder* dec, int format, vktcRowFn sink, void* user) {
    if (!dec || !valid_format(format) || !sink) return VKTC_ERR_ARGUMENT;
    int st = begin(dec);
    if (st != VKTC_OK) return st;
    if (dec->r.settings.threads != 1) {
        st = dec->r.decodeThreaded(format, dec->r.settings.threads, nullptr, 0, sink, user);
        if (st == VKTC_ERR_STOPPED) {
            // Set directly, since finish would replace this text with the reader's message.
            dec->message = "stopped by the row callback";
            return st;
        }
        return finish(dec, st);
    }
    st = dec->r.start(format);
    if (st < 0) return finish(dec, st);
    // The width and the band height are read after start has succeeded, which is when the buffer
    // can be sized.
    const vktc::Frame& f = dec->r.frame();
    const size_t pitch = size_t(f.width) * vktc::pixel_size(format);
    std::vector<uint8_t> band;
    try {
        // One buffer serves each band in turn, so on this path sink must copy whatever it wants to
        // keep before it returns.
        band.resize(pitch * size_t(dec->r.bandHeight()));
    } catch (const std::bad_alloc&) {
        return VKTC_ERR_NOMEM;
    }
    for (;;) {
        int y0 = 0, rows = 0;
        st = dec->r.nextBand(band.data(), pitch, y0, rows);
        if (st < 0) return finish(dec, st);
        if (rows == 0) break;
        if (sink(user, band.data(), pitch, y0, rows) != 0) {
            dec->message = "stopped by the row callback";
            return VKTC_ERR_STOPPED;
        }
    }
    return finish(dec, dec->r.warned() ? VKTC_WARNING : VKTC_OK);
}

// Prepares pull mode, in which the caller fetches rows with vktcDecoderReadRows. The thread
// setting is not consulted here; bands are decoded one at a time on demand.
int vktcDecoderStart(vktcDecoder* dec, int format) {
    if (!dec || !valid_format(format)) return VKTC_ERR_ARGUMENT;
    int st = begin(dec);
    if (st != VKTC_OK) return st;
    st = dec->r.start(format);
    if (st < 0) return finish(dec, st);
    const vktc::Frame& f = dec->r.frame();
    dec->bandPitch = size_t(f.width) * vktc::pixel_size(format);
    try {
        dec->band.resize(dec->bandPitch * size_t(dec->r.bandHeight()));
    } catch (const std::bad_alloc&) {
        return VKTC_ERR_NOMEM;
    }
    dec->format = format;
    // Equal counters make the first vktcDecoderReadRows fetch a band.
    dec->bandRows = dec->bandUsed = 0;
    dec->pullDone = false;
    // Set last, so that a failure above leaves vktcDecoderReadRows refusing to run.
    dec->pulling = true;
    return finish(dec, dec->r.warned() ? VKTC_WARNING : VKTC_OK);
}

// Copies up to maxRows rows, joining the caller's row count to the reader's band height. With
// 16-row bands and maxRows 10, the first call decodes a band and copies 10 rows; the second copies
// the remaining 6, decodes another band and takes 4 from it.
int vktcDecoderReadRows(vktcDecoder* dec, void* dst, size_t pitch, int maxRows, int* rows) {
    if (!dec || !dst || maxRows < 0 || !rows) return VKTC_ERR_ARGUMENT;
    if (!dec->pulling) return VKTC_ERR_STATE;
    if (pitch == 0) pitch = dec->bandPitch;
    if (pitch < dec->bandPitch) return VKTC_ERR_ARGUMENT;
    int done = 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    while (done < maxRows) {
        if (dec->bandUsed == dec->bandRows) {
            if (dec->pullDone) break;
            int y0 = 0, n = 0;
            const int st = dec->r.nextBand(dec->band.data(), dec->bandPitch, y0, n);
            // Rows copied earlier in this call are still reported through rows, along with the
            // error.
            if (st < 0) {
                *rows = done;
                return finish(dec, st);
            }
            dec->bandRows = n;
            dec->bandUsed = 0;
            if (n == 0) {
                // The end of the image is not an error: the call returns fewer rows than asked
                // for, and further calls return 0 rows.
                dec->pullDone = true;
                break;
            }
        }
        const int take = std::min(maxRows - done, dec->bandRows - dec->bandUsed);
        // Copied row by row because the two pitches may differ. Just bandPitch bytes are written
        // per row, so padding in the caller's buffer is left alone.
        for (int i = 0; i < take; ++i)
            std::memcpy(out + size_t(done + i) * pitch, dec->band.data() + size_t(dec->bandUsed + i) * dec->bandPitch,
                        dec->bandPitch);
        done += take;
        dec->bandUsed += take;
    }
    *rows = done;
    return finish(dec, dec->r.warned() ? VKTC_WARNING : VKTC_OK);
}

// The text belongs to the handle and may change or move with the next call on it, so callers copy
// it if they need it longer.
const char* vktcDecoderMessage(const vktcDecoder* dec) { return dec ? dec->message.c_str() : ""; }

int vktcDecoderMarkerCount(const vktcDecoder* dec) { return dec ? int(dec->r.markers().size()) : 0; }

// Hands out a pointer to the saved bytes, not a copy: the caller must not free it, nor use it
// after a new source or decode has reset the reader.
int vktcDecoderGetMarker(const vktcDecoder* dec, int index, int* code, const uint8_t** data, size_t* size) {
    if (!dec || !code || !data || !size) return VKTC_ERR_ARGUMENT;
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || size_t(index) >= dec->r.markers().size()) return VKTC_ERR_ARGUMENT;
    const vktc::SavedMarker& m = dec->r.markers()[size_t(index)];
    *code = m.code;
    *data = m.data.data();
    *size = m.data.size();
    return VKTC_OK;
}

int vktcDecoderGetICC(const vktcDecoder* dec, const uint8_t** data, size_t* size) {
    // A missing profile is not an error: the caller gets a null pointer, size 0 and VKTC_OK.
    if (!dec || !data || !size) return VKTC_ERR_ARGUMENT;
    *data = dec->r.icc().empty() ? nullptr : dec->r.icc().data();
    *size = dec->r.icc().size();
    return VKTC_OK;
}

int vktcDecoderReadCoefficients(vktcDecoder* dec, vktcCoefficients** coefficients) {
    if (!dec || !coefficients) return VKTC_ERR_ARGUMENT;
    int st = begin(dec);
    if (st != VKTC_OK) return st;
    st = dec->r.readCoefficients();
    if (st < 0) return finish(dec, st);
    // Not const, because the component buffers are released below as they are copied.
    vktc::Frame& f = dec->r.frame();
    // Zeroed, so that vktcCoefficientsFree finds null pointers for components not yet copied if an
    // allocation fails midway.
    vktcCoefficients* c = static_cast<vktcCoefficients*>(std::calloc(1, sizeof(vktcCoefficients)));
    if (!c) return VKTC_ERR_NOMEM;
    c->width = f.width;
    c->height = f.height;
    c->components = int(f.comps.size());
    switch (f.color) {
        case vktc::ColorModel::Gray: c->colorSpace = VKTC_CS_GRAY; break;
        case vktc::ColorModel::YCbCr: c->colorSpace = VKTC_CS_YCBCR; break;
        case vktc::ColorModel::RGB: c->colorSpace = VKTC_CS_RGB; break;
        case vktc::ColorModel::CMYK: c->colorSpace = VKTC_CS_CMYK; break;
        case vktc::ColorModel::YCCK: c->colorSpace = VKTC_CS_YCCK; break;
    }
    for (int t = 0; t < 4; ++t) {
        c->quantDefined[t] = dec->r.quantDefined(t) ? 1 : 0;
        // Reorders the tables from zigzag to row-by-row order. Entry 2 of the zigzag scan, the
        // first in the second row, goes to index 8.
        for (int k = 0; k < 64; ++k) c->quant[t][vktc::kZigzag[k]] = dec->r.quant()[t][k];
    }
    // Compact copies, each padded component buffer released once copied.
    for (size_t i = 0; i < f.comps.size(); ++i) {
        vktc::Component& s = f.comps[i];
        vktcComponent& k = c->comp[i];
        k.id = s.id;
        k.h = s.h;
        k.v = s.v;
        k.quantTable = s.tq;
        k.blocksWide = s.blocksWide;
        k.blocksHigh = s.blocksHigh;
        k.coef = static_cast<int16_t*>(std::malloc(size_t(s.blocksWide) * s.blocksHigh * 64 * sizeof(int16_t)));
        if (!k.coef) {
            vktcCoefficientsFree(c);
            return VKTC_ERR_NOMEM;
        }
        // Block rows are copied separately because the reader's rows may carry padding blocks past
        // blocksWide. A row of 10 blocks copies 10 x 64 x 2 = 1280 bytes.
        for (int by = 0; by < s.blocksHigh; ++by)
            std::memcpy(k.coef + size_t(by) * s.blocksWide * 64, s.block(0, by),
                        size_t(s.blocksWide) * 64 * sizeof(int16_t));
        // Releasing each buffer at once means no more than one component exists twice at a time.
        // The reader's coefficients are gone afterwards, which is fine because begin resets it
        // before another decode.
        std::vector<int16_t>().swap(s.coef);
    }
    *coefficients = c;
    // st still holds the result of readCoefficients, so a nonnegative status other than VKTC_OK
    // reaches the caller as well.
    return finish(dec, st);
}

}  // extern "C"
