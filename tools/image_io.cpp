// Strip-wise image files: PNM headers parsed by hand from a buffered stream,
// PNG through libpng's row interface (png_read_row / png_write_row), so that
// memory grows with the width of a picture and never with its area.
#include "image_io.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vkttool {
namespace {

// Part of the temporary file names. The process id separates processes and this counter separates
// outputs within one; it is atomic because several threads may open outputs at once.
std::atomic<unsigned> g_tempCounter{0};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// v in 0..maxval to 0..255, rounded to nearest; values above maxval clamp.
inline uint8_t scale_sample(unsigned v, unsigned maxval) {
    // Besides clamping, this keeps the product below small. With maxval 1023, v = 512 gives
    // (130560 + 511) / 1023 = 128.
    if (v >= maxval) return 255;
    return uint8_t((v * 255u + maxval / 2) / maxval);
}

// c composed onto black with alpha a (both 0..255), rounded to nearest.
inline uint8_t over_black(unsigned c, unsigned a) { return uint8_t((c * a + 127) / 255); }

}  // namespace

// Lower case and with its dot, so callers compare against ".jpg" whatever the file's spelling. A
// dot in a directory name does not count: "dir.d/file" has no extension and gives "".
std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot));
}

// Removes only the last extension, so "a/b.tar.gz" gives "b.tar". A dot at the very start is kept,
// as ".jpg" would otherwise leave an empty name.
std::string stem_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// `type` is left as it was when the extension is not one of the four.
bool image_type_for(const std::string& path, ImageType& type) {
    const std::string e = extension_of(path);
    if (e == ".ppm") type = ImageType::PPM;
    else if (e == ".pgm") type = ImageType::PGM;
    else if (e == ".pam") type = ImageType::PAM;
    else if (e == ".png") type = ImageType::PNG;
    else return false;
    return true;
}

bool is_jpeg_name(const std::string& path) {
    const std::string e = extension_of(path);
    return e == ".jpg" || e == ".jpeg" || e == ".jpe" || e == ".jfif";
}

// ---------------------------------------------------------------------------
// OutputFile

bool OutputFile::open(const std::string& path, std::string& err) {
    // An output still open from an earlier call is closed and its temporary file removed before
    // the names are replaced.
    abandon();
    path_ = path;
    // The temporary file sits beside the target, so that the rename in commit stays within one
    // file system and can replace the target in a single step.
    tmp_ = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(g_tempCounter++);
    fp_ = std::fopen(tmp_.c_str(), "wb");
    if (!fp_) {
        err = std::string("cannot create output: ") + std::strerror(errno);
        return false;
    }
    // The stream uses this memory until it is closed, so it is a member and is resized only here,
    // while no stream is open. setvbuf also has to come before the first write.
    buffer_.resize(size_t(1) << 16);
    std::setvbuf(fp_, buffer_.data(), _IOFBF, buffer_.size());
    failed_ = false;
    return true;
}

// A failure sticks: after one short write nothing more is attempted, and commit will refuse the
// file. Writing zero bytes to a healthy file succeeds.
bool OutputFile::write(const void* data, size_t size) {
    if (!fp_ || failed_) return false;
    if (size && std::fwrite(data, 1, size, fp_) != size) failed_ = true;
    return !failed_;
}

bool OutputFile::commit(std::string& err) {
    if (!fp_) {
        err = "no output open";
        return false;
    }
    // fclose flushes what is still buffered, so a full disk may show up only now. The stream is
    // gone whatever it returns, hence the pointer is cleared before the result is looked at.
    const bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    if (failed_ || !closed) {
        err = std::string("write error: ") + std::strerror(errno);
        std::remove(tmp_.c_str());
        return false;
    }
    // A reader of the final path sees either the old file or the complete new one, never a partial
    // one.
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
        err = std::string("cannot rename output: ") + std::strerror(errno);
        std::remove(tmp_.c_str());
        return false;
    }
    return true;
}

// Drops an output that was not committed. After commit, successful or not, the stream pointer is
// null and this does nothing, so it can be called at any time.
void OutputFile::abandon() {
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
        std::remove(tmp_.c_str());
    }
}

// ---------------------------------------------------------------------------
// libpng glue: errors longjmp back into the calling function, warnings are
// kept (the last one) and otherwise ignored.

namespace {

// The jump target is valid only while the function that set it is running, so every member
// function that calls into libpng sets it again.
struct PngErr {
    std::jmp_buf jump;
    char message[200] = {};
};

// libpng does not allow its error handler to return. The text is copied first, cut to 199
// characters, because the function jumped to reports it from here.
void png_on_error(png_structp png, png_const_charp msg) {
    PngErr* e = static_cast<PngErr*>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", msg);
    std::longjmp(e->jump, 1);
}

// Shown only when VKT_PNG_DEBUG is set in the environment; otherwise the warning is dropped and
// reading or writing goes on.
void png_on_warning(png_structp, png_const_charp msg) {
    if (std::getenv("VKT_PNG_DEBUG")) std::fprintf(stderr, "libpng: %s\n", msg);
}

}  // namespace

struct ImageReader::Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErr err;
    ~Png() {
        // Also covers a half-built state: `info` is still null when its creation failed, and
        // libpng is then given no info to free.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct ImageWriter::Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErr err;
    ~Png() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// ---------------------------------------------------------------------------
// ImageReader

ImageReader::ImageReader() = default;

ImageReader::~ImageReader() {
    // The libpng state refers to the stream, so it goes before the stream is closed.
    png_.reset();
    if (fp_) std::fclose(fp_);
}

// Reads as far as the header and leaves the stream at the first sample, ready for read_rows. An
// interlaced PNG is the exception: its pixels are all read here.
bool ImageReader::open(const std::string& path, std::string& err) {
    fp_ = std::fopen(path.c_str(), "rb");
    if (!fp_) {
        err = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fileno(fp_), &st) == 0) fileSize_ = uint64_t(st.st_size);
    std::setvbuf(fp_, nullptr, _IOFBF, size_t(1) << 16);
    // The type from the first bytes, read without seeking (the input may be
    // a pipe).
    uint8_t magic[8] = {};
    // Two bytes are enough to recognise PNM, and no more may be taken because its header fields
    // follow directly. Only a first byte of 0x89 makes it worth reading the other six of a PNG
    // signature.
    size_t n = std::fread(magic, 1, 2, fp_);
    if (n == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6' || magic[1] == '7'))
        return open_pnm(magic[1] - '0', err);
    if (n == 2 && magic[0] == 0x89) n += std::fread(magic + 2, 1, 6, fp_);
    if (n == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return open_png(err);
    err = "not a PPM, PGM, PAM or PNG file";
    return false;
}

namespace {

// One header token of a PNM file: white space and comments skipped.
bool pnm_token(FILE* fp, std::string& tok) {
    tok.clear();
    int c = std::fgetc(fp);
    // White space and comments can alternate any number of times before a token, so both are
    // skipped in one loop.
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(fp);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(fp);
        } else {
            break;
        }
    }
    // The length limit keeps a file that is not really PNM from being gathered into one endless
    // token.
    while (c != EOF && !std::isspace(c) && c != '#' && tok.size() < 64) {
        tok += char(c);
        c = std::fgetc(fp);
    }
    // The byte that ended the token is consumed (the single white space that
    // separates the last header field from the samples).
    if (c == '#') std::ungetc(c, fp);
    // Empty only if the file ended before a token began.
    return !tok.empty();
}

// Digits only, without a sign, and at most nine of them, so that the largest value, 999999999,
// fits an int without an overflow check. Leading zeros count towards the nine.
bool parse_int(const std::string& s, int& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool ImageReader::open_pnm(int kind, std::string& err) {
    int w = 0, h = 0, maxval = 0, ch = 0;
    std::string tok;
    bool alpha = false;
    if (kind == 7) {
        int depth = 0;
        std::string tuple;
        for (;;) {
            if (!pnm_token(fp_, tok)) {
                err = "PAM header ends early";
                return false;
            }
            // Tested before a value is read, because ENDHDR has none and reading one would swallow
            // the first samples. Other keys come in any order, and an unknown key is skipped
            // together with its value.
            if (tok == "ENDHDR") break;
            std::string val;
            if (!pnm_token(fp_, val)) {
                err = "PAM header ends early";
                return false;
            }
            bool ok = true;
            if (tok == "WIDTH") ok = parse_int(val, w);
            else if (tok == "HEIGHT") ok = parse_int(val, h);
            else if (tok == "DEPTH") ok = parse_int(val, depth);
            else if (tok == "MAXVAL") ok = parse_int(val, maxval);
            else if (tok == "TUPLTYPE") tuple = val;
            if (!ok) {
                err = "bad PAM header value";
                return false;
            }
        }
        // `depth` counts the samples stored per pixel, and `channels` those delivered once alpha
        // is composed away. Name and depth must both match, so RGB with a DEPTH of 4 is refused.
        struct Tuple {
            const char* name;
            int depth, channels;
            bool alpha;
        } const tuples[] = {{"GRAYSCALE", 1, 1, false}, {"RGB", 3, 3, false},
                            {"CMYK", 4, 4, false},      {"GRAYSCALE_ALPHA", 2, 1, true},
                            {"RGB_ALPHA", 4, 3, true},  {"CMYK_ALPHA", 5, 4, true}};
        const Tuple* t = nullptr;
        for (const Tuple& c : tuples)
            if (tuple == c.name && depth == c.depth) t = &c;
        // Depths 1, 3 and 4 then mean gray, RGB and CMYK. Depths 2 and 5 occur only with alpha,
        // which has to be declared, so they match nothing.
        if (!t && tuple.empty())  // no TUPLTYPE: go by depth alone
            for (const Tuple& c : tuples)
                if (depth == c.depth && !c.alpha) t = &c;
        if (!t) {
            err = "PAM with TUPLTYPE " + (tuple.empty() ? std::string("(none)") : tuple) + " and DEPTH " +
                  std::to_string(depth) +
                  " is not supported (GRAYSCALE, RGB or CMYK, optionally with _ALPHA)";
            return false;
        }
        ch = t->channels;
        alpha = t->alpha;
        // Includes alpha, as it gives the size of a row in the file: RGB_ALPHA has 4 here but
        // delivers 3 channels.
        srcChannels_ = depth;
    } else {
        ch = kind == 5 ? 1 : 3;
        srcChannels_ = ch;
        std::string a, b, c;
        if (!pnm_token(fp_, a) || !pnm_token(fp_, b) || !pnm_token(fp_, c) || !parse_int(a, w) ||
            !parse_int(b, h) || !parse_int(c, maxval)) {
            err = "bad PNM header";
            return false;
        }
    }
    // A field missing from a PAM header is still 0 and is caught here or by the maxval check. The
    // upper bound also keeps the row and picture sizes computed later within 64 bits.
    if (w < 1 || h < 1 || w > 65535 || h > 65535) {
        err = "image dimensions out of range (1 to 65535)";
        return false;
    }
    if (maxval < 1 || maxval > 65535) {
        err = "maxval " + std::to_string(maxval) + " out of range (1 to 65535)";
        return false;
    }
    width_ = w;
    height_ = h;
    channels_ = ch;
    alpha_ = alpha;
    maxval_ = maxval;
    // The sample width follows from maxval alone: 255 still takes one byte, 256 takes two.
    bytesPerSample_ = maxval > 255 ? 2 : 1;
    return true;
}

// Sets up libpng so that rows come out as gray or RGB, with or without alpha, in 8 or 16 bits.
// read_png_rows has only these cases to reduce to 8 bits without alpha.
bool ImageReader::open_png(std::string& err) {
    png_.reset(new Png);
    Png& p = *png_;
    // The handlers receive the address of p.err. It stays put because the Png object lives on the
    // heap for as long as the libpng state does.
    p.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &p.err, png_on_error, png_on_warning);
    if (!p.png) {
        err = "PNG: out of memory";
        return false;
    }
    p.info = png_create_info_struct(p.png);
    if (!p.info) {
        err = "PNG: out of memory";
        return false;
    }
    std::vector<png_bytep> rows;  // for an interlaced file; made before any longjmp can skip it
    // A libpng error in any call below comes back here as a second, nonzero return, with the
    // message already stored.
    if (setjmp(p.err.jump)) {
        err = std::string("PNG: ") + p.err.message;
        return false;
    }
    // Lets libpng treat recoverable faults in the file as warnings instead of giving up on the
    // picture.
    png_set_benign_errors(p.png, 1);
    png_init_io(p.png, fp_);
    // open has already consumed the eight signature bytes and a pipe cannot be rewound, so libpng
    // is told not to expect them.
    png_set_sig_bytes(p.png, 8);
    png_read_info(p.png, p.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(p.png, p.info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    if (w < 1 || h < 1 || w > 65535 || h > 65535) {
        err = "PNG dimensions out of range (1 to 65535)";
        return false;
    }
    // These three turn palette entries into RGB, widen 1, 2 and 4-bit gray to 8 bits, and make a
    // transparent colour into an alpha channel, so no packed or indexed samples reach the row
    // code.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(p.png);
    if (png_get_valid(p.png, p.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p.png);
    const int passes = png_set_interlace_handling(p.png);
    // Applies the conversions requested above, so it must follow them. The channel count and bit
    // depth are asked for afterwards because they then describe the converted rows.
    png_read_update_info(p.png, p.info);
    srcChannels_ = png_get_channels(p.png, p.info);
    bytesPerSample_ = png_get_bit_depth(p.png, p.info) == 16 ? 2 : 1;
    maxval_ = bytesPerSample_ == 2 ? 65535 : 255;
    // The converted rows have 1 to 4 samples per pixel: gray, gray with alpha, RGB, RGB with
    // alpha. An even count therefore means the last one is alpha.
    channels_ = srcChannels_ >= 3 ? 3 : 1;
    alpha_ = srcChannels_ == 2 || srcChannels_ == 4;
    width_ = int(w);
    height_ = int(h);
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 len = 0;
    int comp = 0;
    // The profile's memory belongs to libpng, so it is copied to outlive the libpng state.
    if (png_get_valid(p.png, p.info, PNG_INFO_iCCP) &&
        png_get_iCCP(p.png, p.info, &name, &comp, &profile, &len) && profile && len)
        icc_.assign(profile, profile + len);
    if (passes > 1) {
        // Interlaced: the first row is complete only after the last pass.
        const size_t rowBytes = png_get_rowbytes(p.png, p.info);
        // In 64 bits because the product can exceed 32: at 8 bytes a pixel, 65535 x 65535 needs
        // about 34 billion bytes. An 8-bit RGB file of 4000 x 3000 needs 36000000, which the
        // message rounds up to 35 MiB.
        const uint64_t need = uint64_t(rowBytes) * h;
        if (need > uint64_t(memoryLimit_)) {
            err = "an interlaced PNG of " + std::to_string(w) + "x" + std::to_string(h) + " is held whole and needs " +
                  std::to_string((need + (1u << 20) - 1) >> 20) + " MiB, more than the memory limit of " +
                  std::to_string(memoryLimit_ >> 20) + " MiB (--max-memory)";
            return false;
        }
        // The nothrow form turns a failed allocation into an ordinary error message instead of an
        // exception.
        whole_.reset(new (std::nothrow) uint8_t[size_t(need)]);
        if (!whole_) {
            err = "out of memory for an interlaced PNG of " + std::to_string(w) + "x" + std::to_string(h);
            return false;
        }
        rows.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = whole_.get() + rowBytes * y;
        // Runs all the passes at once. From here on read_png_rows copies out of this buffer and
        // does not call libpng for rows.
        png_read_image(p.png, rows.data());
    }
    return true;
}

// Rows come strictly from top to bottom, each call continuing where the last one ended. A failed
// strip is not counted. `pitch` is the distance between row starts in dst and must be at least
// width times channels.
bool ImageReader::read_rows(uint8_t* dst, size_t pitch, int count, std::string& err) {
    if (count < 0 || rowsRead_ + count > height_) {
        err = "read past the last row";
        return false;
    }
    const bool ok = png_ ? read_png_rows(dst, pitch, count, err) : read_pnm_rows(dst, pitch, count, err);
    if (ok) rowsRead_ += count;
    return ok;
}

bool ImageReader::read_pnm_rows(uint8_t* dst, size_t pitch, int count, std::string& err) {
    const size_t samples = size_t(width_) * srcChannels_;
    const size_t rowBytes = samples * bytesPerSample_;
    // The file's bytes are then already the output's bytes. A maxval below 255 also takes the slow
    // way, since its samples need stretching to the full range.
    const bool direct = maxval_ == 255 && !alpha_;
    if (direct && pitch == rowBytes) {
        // The file's rows are exactly ours: one read for the whole strip.
        if (std::fread(dst, 1, rowBytes * count, fp_) != rowBytes * count) {
            err = "pixel data ends early (truncated file)";
            return false;
        }
        return true;
    }
    if (!direct) scratch_.resize(rowBytes);
    for (int r = 0; r < count; ++r) {
        uint8_t* out = dst + pitch * size_t(r);
        // With a padded destination each row can still be read straight into place; only rows that
        // need converting go through scratch_.
        uint8_t* in = direct ? out : scratch_.data();
        if (std::fread(in, 1, rowBytes, fp_) != rowBytes) {
            err = "pixel data ends early (truncated file)";
            return false;
        }
        if (direct) continue;
        const unsigned maxval = unsigned(maxval_);
        const int sc = srcChannels_, ch = channels_;
        for (int x = 0; x < width_; ++x) {
            // Five is the deepest tuple open_pnm accepts, four channels and alpha.
            unsigned v[5];
            for (int k = 0; k < sc; ++k) {
                const size_t i = size_t(x) * sc + k;
                // Two-byte samples are stored high byte first: 0x01 0xFF is 511, which a maxval of
                // 1023 scales to 127.
                const unsigned s = bytesPerSample_ == 2 ? (unsigned(in[2 * i]) << 8) | in[2 * i + 1] : in[i];
                v[k] = maxval == 255 ? (s > 255 ? 255 : s) : scale_sample(s, maxval);
            }
            // Alpha follows the colour samples, so it is v[ch], and it has been scaled to 0..255
            // like them. A sample of 200 with alpha 128 becomes (25600 + 127) / 255 = 100.
            for (int k = 0; k < ch; ++k) out[size_t(x) * ch + k] = uint8_t(alpha_ ? over_black(v[k], v[ch]) : v[k]);
        }
    }
    return true;
}

bool ImageReader::read_png_rows(uint8_t* dst, size_t pitch, int count, std::string& err) {
    Png& p = *png_;
    // Set anew on each call: the target from open_png died when that function returned, and
    // jumping to it would be undefined.
    if (setjmp(p.err.jump)) {
        err = std::string("PNG: ") + p.err.message;
        return false;
    }
    // The size of a converted row, alpha included, which is also the row spacing in whole_.
    const size_t rowBytes = size_t(width_) * srcChannels_ * bytesPerSample_;
    const bool direct = bytesPerSample_ == 1 && !alpha_;
    if (!whole_ && !direct) scratch_.resize(rowBytes);
    for (int r = 0; r < count; ++r) {
        uint8_t* out = dst + pitch * size_t(r);
        const uint8_t* in;
        // rowsRead_ grows only after this function returns, so r is added to find the current row.
        // The other two ways need no index, since libpng hands out its rows in order.
        if (whole_) {
            in = whole_.get() + rowBytes * size_t(rowsRead_ + r);
            if (direct) {
                std::memcpy(out, in, rowBytes);
                continue;
            }
        } else if (direct) {
            png_read_row(p.png, out, nullptr);
            continue;
        } else {
            png_read_row(p.png, scratch_.data(), nullptr);
            in = scratch_.data();
        }
        const int sc = srcChannels_, ch = channels_;
        for (int x = 0; x < width_; ++x) {
            // Four is the most a converted PNG row can have, RGB with alpha.
            unsigned v[4];
            for (int k = 0; k < sc; ++k) {
                const size_t i = size_t(x) * sc + k;
                // 16-bit samples arrive high byte first and are rounded to 8 bits: 0x8000 becomes
                // 128.
                v[k] = bytesPerSample_ == 2 ? scale_sample((unsigned(in[2 * i]) << 8) | in[2 * i + 1], 65535)
                                            : in[i];
            }
            for (int k = 0; k < ch; ++k) out[size_t(x) * ch + k] = uint8_t(alpha_ ? over_black(v[k], v[ch]) : v[k]);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// ImageWriter

ImageWriter::ImageWriter() = default;
// The libpng state goes first as it refers to the output's stream. If finish never committed the
// file, abandon then removes the temporary one.
ImageWriter::~ImageWriter() {
    png_.reset();
    out_.abandon();
}

bool ImageWriter::create(const std::string& path, ImageType type, int width, int height, int channels,
                         const uint8_t* icc, size_t iccSize, std::string& err) {
    // The channel counts each type can hold; four channels fit only PAM. Checked before the output
    // is opened, so a mismatch leaves nothing behind.
    const bool fits = (type == ImageType::PPM && channels == 3) || (type == ImageType::PGM && channels == 1) ||
                      (type == ImageType::PAM && (channels == 1 || channels == 3 || channels == 4)) ||
                      (type == ImageType::PNG && (channels == 1 || channels == 3));
    if (!fits || width < 1 || height < 1) {
        err = "internal error: " + std::to_string(channels) + "-channel rows for this file type";
        return false;
    }
    type_ = type;
    width_ = width;
    height_ = height;
    channels_ = channels;
    rows_ = 0;
    if (!out_.open(path, err)) return false;
    if (type != ImageType::PNG) {
        std::string header;
        // The header goes out at once, so that the rows can follow it directly. Samples are
        // written as 8 bits, hence the fixed 255 in all three formats.
        if (type == ImageType::PAM) {
            const char* tuple = channels == 1 ? "GRAYSCALE" : channels == 3 ? "RGB" : "CMYK";
            header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                     std::to_string(channels) + "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
        } else {
            header = std::string(type == ImageType::PGM ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                     std::to_string(height) + "\n255\n";
        }
        if (!out_.write(header.data(), header.size())) {
            err = std::string("write error: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    png_.reset(new Png);
    Png& p = *png_;
    p.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &p.err, png_on_error, png_on_warning);
    if (p.png) p.info = png_create_info_struct(p.png);
    if (!p.png || !p.info) {
        err = "PNG: out of memory";
        return false;
    }
    if (setjmp(p.err.jump)) {
        err = std::string("PNG: ") + p.err.message;
        return false;
    }
    // A profile libpng finds inconsistent is left out with a warning rather
    // than failing the whole picture.
    png_set_benign_errors(p.png, 1);
    // libpng writes to the stream directly and bypasses OutputFile::write, so its write errors do
    // not set the file's failed flag.
    png_init_io(p.png, out_.stream());
    // zlib level 3 with libpng's adaptive filters: about 3 times faster than
    // the default level 6 on photographs, for files some 9% larger.
    png_set_compression_level(p.png, 3);
    png_set_IHDR(p.png, p.info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Has to be set before png_write_info, which puts out the chunks that precede the pixels.
    if (icc && iccSize) png_set_iCCP(p.png, p.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc, png_uint_32(iccSize));
    png_write_info(p.png, p.info);
    return true;
}

// Appends `count` rows below those already written and counts them only when all went well.
// `pitch` may be larger than a row; the padding is never written.
bool ImageWriter::write_rows(const uint8_t* rows, size_t pitch, int count, std::string& err) {
    if (count < 0 || rows_ + count > height_) {
        err = "internal error: rows past the end of the picture";
        return false;
    }
    const size_t rowBytes = size_t(width_) * channels_;
    if (png_) {
        Png& p = *png_;
        if (setjmp(p.err.jump)) {
            err = std::string("PNG: ") + p.err.message;
            return false;
        }
        for (int r = 0; r < count; ++r) png_write_row(p.png, rows + pitch * size_t(r));
        // The stream's own error flag is tested too, since libpng's writes do not pass through
        // OutputFile.
        if (out_.failed() || std::ferror(out_.stream())) {
            err = std::string("write error: ") + std::strerror(errno);
            return false;
        }
    } else if (pitch == rowBytes) {
        // Without padding the whole strip is one block and goes out in a single write.
        if (!out_.write(rows, rowBytes * count)) {
            err = std::string("write error: ") + std::strerror(errno);
            return false;
        }
    } else {
        for (int r = 0; r < count; ++r)
            if (!out_.write(rows + pitch * size_t(r), rowBytes)) {
                err = std::string("write error: ") + std::strerror(errno);
                return false;
            }
    }
    rows_ += count;
    return true;
}

bool ImageWriter::finish(std::string& err) {
    // A picture with missing rows is never committed; its temporary file is left for the
    // destructor to remove.
    if (rows_ != height_) {
        err = "internal error: " + std::to_string(rows_) + " of " + std::to_string(height_) + " rows written";
        return false;
    }
    if (png_) {
        Png& p = *png_;
        if (setjmp(p.err.jump)) {
            err = std::string("PNG: ") + p.err.message;
            return false;
        }
        // Writes what closes the PNG, so it must come before commit closes the stream. The libpng
        // state is released in between for the same reason.
        png_write_end(p.png, p.info);
        png_.reset();
    }
    return out_.commit(err);
}

// ---------------------------------------------------------------------------
// Whole pictures and files

bool read_picture(const std::string& path, Picture& pic, std::string& err) {
    // The whole picture is read as a single strip whose pitch is exactly one row. `pic` already
    // has its new size when the pixels turn out to be truncated.
    ImageReader r;
    if (!r.open(path, err)) return false;
    pic.width = r.width();
    pic.height = r.height();
    pic.channels = r.channels();
    pic.pixels.resize(size_t(pic.width) * pic.height * pic.channels);
    return r.read_rows(pic.pixels.data(), size_t(pic.width) * pic.channels, pic.height, err);
}

bool write_picture(const std::string& path, const Picture& pic, std::string& err) {
    ImageType t;
    // The type is settled by name before anything is created, so an unsupported extension leaves
    // no file behind.
    if (!image_type_for(path, t)) {
        err = "cannot write a file of this type (" + extension_of(path) + "): use .ppm, .pgm, .pam or .png";
        return false;
    }
    ImageWriter w;
    // Stops at the first step that fails, with its message in err; the writer's destructor then
    // removes the unfinished file.
    return w.create(path, t, pic.width, pic.height, pic.channels, nullptr, 0, err) &&
           w.write_rows(pic.pixels.data(), size_t(pic.width) * pic.channels, pic.height, err) && w.finish(err);
}

// The size from fstat only reserves memory. The loop reads until the end, so input without a known
// size, such as a pipe, or a file that grows meanwhile is still read completely.
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        err = std::strerror(errno);
        return false;
    }
    data.clear();
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && st.st_size > 0) data.reserve(size_t(st.st_size));
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so the stream has to be asked which it was
    // before it is closed.
    const bool bad = std::ferror(fp);
    std::fclose(fp);
    if (bad) {
        err = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vkttool
