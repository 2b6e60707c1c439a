// The encode half of the C API: settings, destinations, markers, whole-image
// and row-by-row encoding, and files from coefficients.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <thread>

#include "encode_coefficients.h"
#include "encode_pixels.h"
#include "vktcodec.h"

using namespace vktc;

// One encoder handle. Settings, destination and extra segments persist from image to image; out,
// pix, file and tmpPath belong to the encode in progress and are torn down by close_destination.
struct vktcEncoder {
    // Settings
    int threads = 1;
    // The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit int
    // can hold.
    int64_t maxMemory = int64_t(2) << 30;
    int quality = 75;
    int subsamp = VKTC_SAMP_420;
    int progressive = 0;
    int optimize = 0;
    int restartRows = 0;
    int restartMcus = 0;
    int grayscale = 0;
    // Destination
    vktcWriteFn write = nullptr;
    void* user = nullptr;
    // Looked at first when a destination is opened: a nonempty path wins, then write, and with
    // neither set the output goes to memory.
    std::string path;
    std::vector<uint8_t> memory;
    // True only once an encode into memory has completed; vktcEncoderGetOutput depends on it to
    // hold back partial output.
    bool memoryValid = false;
    // Extra segments
    std::vector<HeaderParams::Segment> segments;
    std::vector<uint8_t> icc;
    std::string message;
    // Workers kept between images (made for the VKTC_THREADS in force)
    std::unique_ptr<WorkerPool> pool;
    // The encode in progress (Start .. Finish)
    std::unique_ptr<Output> out;
    std::unique_ptr<PixelEncoder> pix;
    // Non-null while the temporary file is open, which is how close_destination recognizes a file
    // destination.
    FILE* file = nullptr;
    std::string tmpPath;
    // While set, changes to settings, destination, markers and profile are refused, and so is a
    // second encode.
    bool active = false;
};

namespace {

// Records the message and returns the status, so that error paths fit in one return statement.
int fail(vktcEncoder* e, int status, const std::string& msg) {
    e->message = msg;
    return status;
}

// Opens the destination for a new file: a temporary name beside the target
// for a file, the memory buffer, or the callback.
int open_destination(vktcEncoder* e) {
    // Empties the buffer but keeps its capacity for the next image. Pointers from an earlier
    // vktcEncoderGetOutput are no longer valid after this, even if the new output goes elsewhere.
    e->memory.clear();
    e->memoryValid = false;
    if (!e->path.empty()) {
        // The temporary name shares the target's directory so that the final rename stays within
        // one file system.
        std::string tmpl = e->path + ".vktc-XXXXXX";
        // mkstemp replaces the X characters in place, so it needs a writable, zero-terminated
        // copy.
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back(0);
        const int fd = mkstemp(name.data());
        if (fd < 0) return fail(e, VKTC_ERR_IO, e->path + ": " + std::strerror(errno));
        e->file = fdopen(fd, "wb");
        if (!e->file) {
            // fdopen did not take over the descriptor, so it is closed here, and the empty file is
            // removed.
            close(fd);
            unlink(name.data());
            return fail(e, VKTC_ERR_IO, e->path + ": " + std::strerror(errno));
        }
        e->tmpPath = name.data();
        FILE* f = e->file;
        // The sinks return 0 for success, 1 when the caller's callback refuses the data and 2 when
        // a file write or memory growth fails.
        e->out.reset(new Output([f](const uint8_t* d, size_t n) { return std::fwrite(d, 1, n, f) == n ? 0 : 2; }));
    } else if (e->write) {
        // Copied into locals so the lambda captures the values and not the handle.
        vktcWriteFn w = e->write;
        void* u = e->user;
        e->out.reset(new Output([w, u](const uint8_t* d, size_t n) { return w(u, d, n) != 0 ? 1 : 0; }));
    } else {
        std::vector<uint8_t>* m = &e->memory;
        e->out.reset(new Output([m](const uint8_t* d, size_t n) {
            try {
                m->insert(m->end(), d, d + n);
            } catch (const std::bad_alloc&) {
                // The failure is turned into a result code here, so the exception does not travel
                // through the encoder.
                return 2;
            }
            return 0;
        }));
    }
    return VKTC_OK;
}

// Ends the destination: the temporary file renamed (kept only when complete).
int close_destination(vktcEncoder* e, bool ok) {
    int st = VKTC_OK;
    if (e->file) {
        // fclose flushes what is still buffered, so a full disk may show up only here. Its result
        // therefore has to be known before the file may replace the target.
        const bool closed = std::fclose(e->file) == 0;
        e->file = nullptr;
        if (ok && !closed) {
            st = fail(e, VKTC_ERR_IO, e->path + ": " + std::strerror(errno));
            ok = false;
        }
        // mkstemp creates the file 0600; give it the usual mode.
        if (ok) {
            // umask can be read only by setting it, so it is put back at once. A mask of 022 gives
            // 0666 & ~022 = 0644.
            const mode_t mask = umask(0);
            umask(mask);
            chmod(e->tmpPath.c_str(), 0666 & ~mask);
        }
        // The rename replaces an existing target in one step; until then the old file stays
        // intact.
        if (ok && std::rename(e->tmpPath.c_str(), e->path.c_str()) != 0) {
            st = fail(e, VKTC_ERR_IO, e->path + ": " + std::strerror(errno));
            ok = false;
        }
        // Covers a failed encode as well as a failed close or rename: no temporary file is meant
        // to stay behind.
        if (!ok) unlink(e->tmpPath.c_str());
        e->tmpPath.clear();
    } else if (ok && !e->write) {
        e->memoryValid = true;
    }
    e->out.reset();
    e->pix.reset();
    e->active = false;
    return st;
}

std::vector<HeaderParams::Segment> extra_segments(const vktcEncoder* e) {
    std::vector<HeaderParams::Segment> s;
    // The profile's segments come first, then the added markers in the order they were added.
    if (!e->icc.empty()) s = icc_segments(e->icc.data(), e->icc.size());
    s.insert(s.end(), e->segments.begin(), e->segments.end());
    return s;
}

// Shared by vktcEncoderEncodeImage and vktcEncoderStart: gathers the settings, readies the
// workers, opens the destination and starts the pixel encoder. On success the encode stays active
// until close_destination runs.
int start(vktcEncoder* e, int width, int height, int format) {
    if (e->active) return fail(e, VKTC_ERR_STATE, "an encode is already in progress");
    PixelEncodeParams p;
    p.format = format;
    p.threads = e->threads;
    p.maxMemory = e->maxMemory;
    p.opt.quality = e->quality;
    p.opt.progressive = e->progressive != 0;
    p.opt.optimize = e->optimize != 0;
    p.opt.grayscale = e->grayscale != 0;
    p.opt.sampling = e->subsamp == VKTC_SAMP_444 ? Sampling::S444
                     : e->subsamp == VKTC_SAMP_422 ? Sampling::S422 : Sampling::S420;
    p.opt.restartRows = e->restartRows;
    p.opt.restartMcus = e->restartMcus;
    p.segments = extra_segments(e);
    // 0 means one thread per hardware thread. hardware_concurrency may return 0 when it cannot
    // tell, hence the minimum of 1.
    int threads = e->threads == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : e->threads;
    // The pool is capped at 64 workers, so a setting of 200 makes a pool of 64.
    threads = std::min(threads, 64);
    if (threads > 1 && (!e->pool || e->pool->size() != threads)) {
        // The old workers go before the new ones are made, so two pools do not exist side by side.
        e->pool.reset();
        try {
            e->pool.reset(new WorkerPool(threads));
        } catch (...) {
            return fail(e, VKTC_ERR_NOMEM, "could not start worker threads");
        }
    }
    // A pool from an earlier image may still exist when the setting is now 1; it is kept but not
    // used.
    p.pool = threads > 1 ? e->pool.get() : nullptr;
    // Opened after the pool is ready, so a failure to start workers leaves no temporary file and
    // keeps earlier memory output.
    int st = open_destination(e);
    if (st != VKTC_OK) return st;
    e->active = true;
    e->pix.reset(new (std::nothrow) PixelEncoder());
    if (!e->pix) {
        close_destination(e, false);
        return fail(e, VKTC_ERR_NOMEM, "out of memory");
    }
    std::string err;
    if (!e->pix->start(width, height, p, e->out.get(), err, st)) {
        // err is a local string, so it outlives the encoder that close_destination destroys.
        close_destination(e, false);
        return fail(e, st, err);
    }
    e->message.clear();
    return VKTC_OK;
}

bool valid_format(int format) { return format >= VKTC_PF_RGB && format <= VKTC_PF_CMYK; }

// Bytes per pixel. Whatever is not gray or a three-byte format counts as 4, so the format must
// have passed valid_format first.
int format_size(int format) {
    return format == VKTC_PF_GRAY ? 1 : (format == VKTC_PF_RGB || format == VKTC_PF_BGR) ? 3 : 4;
}

}  // namespace

extern "C" {

vktcEncoder* vktcEncoderCreate(void) { return new (std::nothrow) vktcEncoder(); }

void vktcEncoderDestroy(vktcEncoder* enc) {
    if (!enc) return;
    // An unfinished encode is abandoned: the temporary file is closed and removed, which delete
    // alone would not do for a plain FILE pointer.
    if (enc->active) close_destination(enc, false);
    delete enc;
}

int vktcEncoderSet(vktcEncoder* enc, int param, int64_t value) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    if (enc->active) return fail(enc, VKTC_ERR_STATE, "settings cannot change during an encode");
    // Stores value only if it lies within lo..hi, bounds included. Both returns must have type int
    // for the lambda's return type to be deduced, hence the cast of VKTC_OK.
    auto range = [&](int64_t lo, int64_t hi, int& field) {
        if (value < lo || value > hi)
            return fail(enc, VKTC_ERR_ARGUMENT, "setting " + std::to_string(param) + " out of range");
        field = int(value);
        return int(VKTC_OK);
    };
    switch (param) {
        case VKTC_THREADS: return range(0, 1024, enc->threads);
        // Handled apart because the field is 64 bits wide and range writes to an int.
        case VKTC_MAX_MEMORY:
            if (value < 1) return fail(enc, VKTC_ERR_ARGUMENT, "the memory limit must be positive");
            enc->maxMemory = value;
            return VKTC_OK;
        case VKTC_QUALITY: return range(1, 100, enc->quality);
        case VKTC_SUBSAMP: return range(0, 2, enc->subsamp);
        case VKTC_PROGRESSIVE: return range(0, 1, enc->progressive);
        case VKTC_OPTIMIZE: return range(0, 1, enc->optimize);
        case VKTC_RESTART_ROWS: return range(0, 65535, enc->restartRows);
        case VKTC_RESTART_MCUS: return range(0, 65535, enc->restartMcus);
        case VKTC_GRAYSCALE: return range(0, 1, enc->grayscale);
        default: return fail(enc, VKTC_ERR_ARGUMENT, "unknown encoder setting " + std::to_string(param));
    }
}

int64_t vktcEncoderGet(const vktcEncoder* enc, int param) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    switch (param) {
        case VKTC_THREADS: return enc->threads;
        case VKTC_MAX_MEMORY: return enc->maxMemory;
        case VKTC_QUALITY: return enc->quality;
        case VKTC_SUBSAMP: return enc->subsamp;
        case VKTC_PROGRESSIVE: return enc->progressive;
        case VKTC_OPTIMIZE: return enc->optimize;
        case VKTC_RESTART_ROWS: return enc->restartRows;
        case VKTC_RESTART_MCUS: return enc->restartMcus;
        case VKTC_GRAYSCALE: return enc->grayscale;
        default: return VKTC_ERR_ARGUMENT;
    }
}

// A null write selects the memory buffer, to be fetched with vktcEncoderGetOutput.
int vktcEncoderSetDestination(vktcEncoder* enc, vktcWriteFn write, void* user) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    if (enc->active) return fail(enc, VKTC_ERR_STATE, "the destination cannot change during an encode");
    enc->write = write;
    enc->user = user;
    // The path must be cleared, as open_destination would otherwise prefer it over the callback.
    enc->path.clear();
    enc->memoryValid = false;
    return VKTC_OK;
}

// Only stores the name. The file is created when an encode starts, so an unusable directory is
// reported then. An empty path is refused because it stands for no file destination.
int vktcEncoderSetDestinationFile(vktcEncoder* enc, const char* path) {
    if (!enc || !path || !*path) return VKTC_ERR_ARGUMENT;
    if (enc->active) return fail(enc, VKTC_ERR_STATE, "the destination cannot change during an encode");
    enc->path = path;
    enc->write = nullptr;
    enc->user = nullptr;
    enc->memoryValid = false;
    return VKTC_OK;
}

int vktcEncoderGetOutput(const vktcEncoder* enc, const uint8_t** data, size_t* size) {
    if (!enc || !data || !size) return VKTC_ERR_ARGUMENT;
    // The pointer handed out below refers to the handle's own buffer and holds until the next
    // encode or the handle's destruction.
    if (!enc->memoryValid) return VKTC_ERR_STATE;
    *data = enc->memory.data();
    *size = enc->memory.size();
    return VKTC_OK;
}

int vktcEncoderAddMarker(vktcEncoder* enc, int code, const void* data, size_t size) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    // 0xE0 to 0xEF are APP0 to APP15 and 0xFE is COM. The 16-bit segment length counts its own two
    // bytes, which leaves 65535 - 2 = 65533 for data.
    if (!((code >= 0xE0 && code <= 0xEF) || code == 0xFE) || (size > 0 && !data) || size > 65533)
        return fail(enc, VKTC_ERR_ARGUMENT, "a marker is APPn or COM with at most 65533 bytes");
    if (enc->active) return fail(enc, VKTC_ERR_STATE, "markers cannot be added during an encode");
    try {
        HeaderParams::Segment s;
        s.code = code;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        s.data.assign(p, p + size);
        // The bytes are copied, so the caller may release them. Added segments stay with the
        // handle and go into each later file too.
        enc->segments.push_back(std::move(s));
    } catch (const std::bad_alloc&) {
        return fail(enc, VKTC_ERR_NOMEM, "out of memory");
    }
    return VKTC_OK;
}

// Replaces an earlier profile instead of adding to it; size 0 removes it. Each chunk spends 14
// bytes on an identifier, its number and the chunk count, and one-byte numbering allows 255
// chunks, so the limit is 255 x 65519 = 16707345 bytes.
int vktcEncoderSetICC(vktcEncoder* enc, const void* data, size_t size) {
    if (!enc || (size > 0 && !data)) return VKTC_ERR_ARGUMENT;
    // 255 chunks of 65519 bytes at most.
    if (size > size_t(255) * (65533 - 14)) return fail(enc, VKTC_ERR_ARGUMENT, "ICC profile too large");
    if (enc->active) return fail(enc, VKTC_ERR_STATE, "the profile cannot change during an encode");
    try {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        enc->icc.assign(p, p + size);
    } catch (const std::bad_alloc&) {
        return fail(enc, VKTC_ERR_NOMEM, "out of memory");
    }
    return VKTC_OK;
}

int vktcEncoderEncodeImage(vktcEncoder* enc, const void* pixels, int width, size_t pitch, int height,
                           int format) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    if (!pixels || width < 1 || height < 1 || !valid_format(format))
        return fail(enc, VKTC_ERR_ARGUMENT, "bad image arguments");
    const size_t row = size_t(width) * size_t(format_size(format));
    if (pitch == 0) pitch = row;
    // The upper bound is the largest 32-bit int.
    if (pitch < row || pitch > 0x7FFFFFFF) return fail(enc, VKTC_ERR_ARGUMENT, "bad row pitch");
    int st = start(enc, width, height, format);
    if (st != VKTC_OK) return st;
    std::string err;
    // finish runs only if write_image succeeded; whichever fails supplies err and st.
    if (!enc->pix->write_image(static_cast<const uint8_t*>(pixels), pitch, err, st) || !enc->pix->finish(err, st)) {
        close_destination(enc, false);
        return fail(enc, st, err);
    }
    // The result comes from closing, since the last write or the rename can still fail after a
    // good encode.
    return close_destination(enc, true);
}

int vktcEncoderStart(vktcEncoder* enc, int width, int height, int format) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    if (width < 1 || height < 1 || !valid_format(format))
        return fail(enc, VKTC_ERR_ARGUMENT, "bad image arguments");
    return start(enc, width, height, format);
}

int vktcEncoderWriteRows(vktcEncoder* enc, const void* rows, size_t pitch, int count) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    if (!enc->active) return fail(enc, VKTC_ERR_STATE, "vktcEncoderStart was not called");
    if (count < 0 || (count > 0 && !rows)) return fail(enc, VKTC_ERR_ARGUMENT, "bad row arguments");
    // Adding no rows succeeds without touching the encoder, but still needs an encode in progress.
    if (count == 0) return VKTC_OK;
    std::string err;
    int st = VKTC_OK;
    if (!enc->pix->write_rows(static_cast<const uint8_t*>(rows), pitch, count, err, st)) {
        // Returns before close_destination, so the rows accepted so far are kept. The other errors
        // below end the encode, and further calls then get VKTC_ERR_STATE.
        if (st == VKTC_ERR_ARGUMENT) return fail(enc, st, err);  // too many rows: the encode goes on
        close_destination(enc, false);
        return fail(enc, st, err);
    }
    return VKTC_OK;
}

// Completes the stream and publishes the output. Whether it succeeds or fails, the handle is free
// for another encode afterwards.
int vktcEncoderFinish(vktcEncoder* enc) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    if (!enc->active) return fail(enc, VKTC_ERR_STATE, "vktcEncoderStart was not called");
    std::string err;
    int st = VKTC_OK;
    if (!enc->pix->finish(err, st)) {
        close_destination(enc, false);
        return fail(enc, st, err);
    }
    return close_destination(enc, true);
}

int vktcEncoderWriteCoefficients(vktcEncoder* enc, const vktcCoefficients* coefficients) {
    if (!enc) return VKTC_ERR_ARGUMENT;
    if (enc->active) return fail(enc, VKTC_ERR_STATE, "an encode is in progress");
    std::string err;
    // Checked before the destination is opened, so a bad set neither creates a temporary file nor
    // discards earlier memory output.
    int st = check_coefficients(coefficients, err);
    if (st != VKTC_OK) return fail(enc, st, err);
    st = open_destination(enc);
    if (st != VKTC_OK) return st;
    // Also makes the handle refuse changes that a write callback might attempt while the file is
    // being written.
    enc->active = true;
    CoefWriteOptions o;
    // Quality, subsampling and threads are not passed on: the coefficients come already quantized
    // and sampled.
    o.progressive = enc->progressive != 0;
    o.optimize = enc->optimize != 0;
    o.grayscale = enc->grayscale != 0;
    o.restartRows = enc->restartRows;
    o.restartMcus = enc->restartMcus;
    HeaderParams hp;
    hp.segments = extra_segments(enc);
    st = write_coefficients(*enc->out, coefficients, o, hp, err);
    if (st != VKTC_OK) {
        close_destination(enc, false);
        return fail(enc, st, err);
    }
    // Cleared before closing, so that a message from a failed close or rename survives.
    enc->message.clear();
    return close_destination(enc, true);
}

const char* vktcEncoderMessage(const vktcEncoder* enc) { return enc ? enc->message.c_str() : ""; }

}  // extern "C"
