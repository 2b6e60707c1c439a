// One file's encode, decode or transcode on the codec library's C API, with
// the pixels passing in strips between the image files and the codec.
#include "commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vktcodec.h"

namespace vkttool {
namespace {

// The encoder copies the rows it is given into its own band of MCU rows, so
// the strip the tool reads into only has to amortise the calls: as many
// rows as fit in 64 KiB (at least one), rather than a second band: fewer
// rows would cost a read call each, more would only hold memory.
constexpr size_t kStripBytes = size_t(64) << 10;

// Lets a unique_ptr own the C handle, so that the early returns in decode_file need no cleanup of
// their own.
struct DecoderDeleter {
    void operator()(vktcDecoder* d) const { vktcDecoderDestroy(d); }
};
struct EncoderDeleter {
    void operator()(vktcEncoder* e) const { vktcEncoderDestroy(e); }
};

// The context's own text says more than the status code, but it may be null or empty; the
// library's general text for the status then takes its place.
std::string codec_message(const char* text, int status) {
    if (text && *text) return text;
    return vktcStatusText(status);
}

// Output callback for encode_file and transcode_file; `user` is the OutputFile given along with
// it. A nonzero return reports the failure to the codec, while the OutputFile remembers it, which
// is how the callers later tell a write error from a codec error.
int write_to_file(void* user, const void* data, size_t size) {
    return static_cast<OutputFile*>(user)->write(data, size) ? 0 : 1;
}

// `file` is the one the message is about: callers pass the output for trouble with creating or
// writing it, and the input for the rest. The result is a fresh Outcome, so its `output` stays
// empty.
Outcome failure(const std::string& file, const std::string& message) {
    Outcome r;
    r.status = kExitError;
    r.file = file;
    r.message = message;
    return r;
}

}  // namespace

// Any stat failure counts as absent, and anything stat finds, a directory included, counts as
// existing.
bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The whole string must be a decimal number: "12x" stops at the x and is refused. A null or empty
// string is refused too, which covers an option whose value is missing. `v` is written only on
// success; lo and hi must lie within int for the cast to hold.
bool parse_int_arg(const char* s, long lo, long hi, int& v) {
    if (!s || !*s) return false;
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so a value left by an earlier
    // call would make a good number fail.
    errno = 0;
    const long x = std::strtol(s, &end, 10);
    if (*end || errno || x < lo || x > hi) return false;
    v = int(x);
    return true;
}

// Suffixes are powers of 1024, with or without the B: "512M" gives x = 512 and shift = 20, so v =
// 536870912. The first character must be a digit because strtoull would accept "-1" and wrap it to
// a huge value.
bool parse_size_arg(const char* s, int64_t& v) {
    if (!s || !*s || *s < '0' || *s > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long x = std::strtoull(s, &end, 10);
    if (errno) return false;
    std::string unit = end;
    for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
    int shift = 0;
    if (unit == "" || unit == "B") shift = 0;
    else if (unit == "K" || unit == "KB" || unit == "KIB") shift = 10;
    else if (unit == "M" || unit == "MB" || unit == "MIB") shift = 20;
    else if (unit == "G" || unit == "GB" || unit == "GIB") shift = 30;
    else if (unit == "T" || unit == "TB" || unit == "TIB") shift = 40;
    else return false;
    // The limit is shifted down rather than x up, so the test itself cannot overflow: with T
    // (shift 40) the largest x accepted is 8388607. Zero is refused as well.
    if (x == 0 || x > (0x7FFFFFFFFFFFFFFFull >> shift)) return false;
    v = int64_t(x << shift);
    return true;
}

// Each branch tests the command along with the name, so an option that belongs to another command
// falls through to the final 0 just like an unknown word. After -1, i may already stand on the bad
// value.
int parse_codec_option(const std::string& cmd, int argc, char** argv, int& i, Options& o, std::string& err) {
    const std::string a = argv[i];
    const bool enc = cmd == "encode", dec = cmd == "decode", tra = cmd == "transcode";
    // Steps i onto the value and returns it. At the end of argv it returns null and leaves i
    // alone. The next word is taken whatever it looks like, so "-q --optimize" fails as a bad
    // quality.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--threads" && (enc || dec)) {
        if (!parse_int_arg(value(), 0, 4096, o.threads)) {
            err = "--threads takes a number from 0 (one per core) to 4096";
            return -1;
        }
    } else if (a == "--max-memory" && (enc || dec)) {
        if (!parse_size_arg(value(), o.maxMemory)) {
            err = "--max-memory takes a size in bytes, with an optional K, M, G or T suffix (e.g. 512M)";
            return -1;
        }
    } else if (a == "--strict" && dec) {
        o.strict = true;
    } else if ((a == "-q" || a == "--quality") && enc) {
        if (!parse_int_arg(value(), 1, 100, o.quality)) {
            err = "quality must be a number from 1 to 100";
            return -1;
        }
    } else if ((a == "--progressive" || a == "-p") && (enc || tra)) {
        // Tested here and again under --baseline, so the conflict is caught in whichever order the
        // two options come.
        if (o.baseline) {
            err = "--progressive and --baseline exclude each other";
            return -1;
        }
        o.progressive = true;
    } else if (a == "--baseline" && tra) {
        if (o.progressive) {
            err = "--progressive and --baseline exclude each other";
            return -1;
        }
        o.baseline = true;
    } else if (a == "--optimize" && (enc || tra)) {
        o.optimize = true;
    } else if ((a == "--gray" || a == "--grayscale") && (enc || tra)) {
        o.gray = true;
    } else if (a == "--sample" && enc) {
        const char* v = value();
        // A missing value becomes "", which matches none of the names and so ends in the same
        // error as a wrong one.
        const std::string s = v ? v : "";
        if (s == "444") o.sampling = VKTC_SAMP_444;
        else if (s == "422") o.sampling = VKTC_SAMP_422;
        else if (s == "420") o.sampling = VKTC_SAMP_420;
        else {
            err = "--sample takes 444, 422 or 420";
            return -1;
        }
    } else if (a == "--restart" && (enc || tra)) {
        const char* v = value();
        std::string s = v ? v : "";
        // "16B" loses its B and means 16 MCUs, while plain "4" means 4 MCU rows. "B" alone leaves
        // an empty string, which parse_int_arg refuses.
        const bool mcus = !s.empty() && (s.back() == 'B' || s.back() == 'b');
        if (mcus) s.pop_back();
        int n = 0;
        if (!parse_int_arg(s.c_str(), 0, 65535, n)) {
            err = "--restart takes a number of MCU rows N, or NB for N MCUs (0 to 65535)";
            return -1;
        }
        // Both fields are set each time, so a later --restart replaces an earlier one in the other
        // unit and at most one of them is nonzero.
        o.restartRows = mcus ? 0 : n;
        o.restartMcus = mcus ? n : 0;
    } else if (a == "--copy" && tra) {
        const char* v = value();
        const std::string s = v ? v : "";
        if (s == "none") o.copy = VKTC_COPY_NONE;
        else if (s == "comments") o.copy = VKTC_COPY_COMMENTS;
        else if (s == "all") o.copy = VKTC_COPY_ALL;
        else {
            err = "--copy takes none, comments or all";
            return -1;
        }
    } else {
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------

Outcome encode_file(const std::string& in, const std::string& out, const Options& o) {
    // The input's header, the settings and the profile are all dealt with before the output is
    // opened, so a failure in any of them creates no temporary file.
    Outcome r;
    r.output = out;
    if (!is_jpeg_name(out))
        return failure(out, "cannot write a file of this type (" + extension_of(out) + "): use .jpg or .jpeg");
    ImageReader reader;
    std::string err;
    // Must come before open, which is where an interlaced PNG is checked against the limit and
    // read whole.
    if (o.maxMemory > 0) reader.set_memory_limit(o.maxMemory);
    if (!reader.open(in, err)) return failure(in, err);
    const int w = reader.width(), h = reader.height(), ch = reader.channels();
    std::unique_ptr<vktcEncoder, EncoderDeleter> enc(vktcEncoderCreate());
    if (!enc) return failure(in, "out of memory");
    vktcEncoder* e = enc.get();
    // Each later call runs only while s is not negative, so s keeps the first failure and one
    // check after the chain is enough.
    int s = vktcEncoderSet(e, VKTC_QUALITY, o.quality);
    if (s >= 0) s = vktcEncoderSet(e, VKTC_SUBSAMP, o.sampling);
    if (s >= 0) s = vktcEncoderSet(e, VKTC_PROGRESSIVE, o.progressive);
    if (s >= 0) s = vktcEncoderSet(e, VKTC_OPTIMIZE, o.optimize);
    if (s >= 0 && o.restartMcus) s = vktcEncoderSet(e, VKTC_RESTART_MCUS, o.restartMcus);
    if (s >= 0 && o.restartRows) s = vktcEncoderSet(e, VKTC_RESTART_ROWS, o.restartRows);
    if (s >= 0) s = vktcEncoderSet(e, VKTC_GRAYSCALE, o.gray);
    if (s >= 0) s = vktcEncoderSet(e, VKTC_THREADS, o.threads);
    if (s >= 0 && o.maxMemory > 0) s = vktcEncoderSet(e, VKTC_MAX_MEMORY, o.maxMemory);
    if (s < 0) return failure(in, codec_message(vktcEncoderMessage(e), s));
    if (!reader.icc().empty()) {
        s = vktcEncoderSetICC(e, reader.icc().data(), reader.icc().size());
        if (s < 0) return failure(in, codec_message(vktcEncoderMessage(e), s));
    }
    OutputFile file;
    if (!file.open(out, err)) return failure(out, err);
    // The encoder keeps the address of `file` and writes through it until vktcEncoderFinish, so
    // `file` has to stay alive and in place until then.
    vktcEncoderSetDestination(e, write_to_file, &file);
    // Has to match the sample layout read_rows delivers; the four-channel case comes from a CMYK
    // PAM.
    const int format = ch == 1 ? VKTC_PF_GRAY : ch == 3 ? VKTC_PF_RGB : VKTC_PF_CMYK;
    s = vktcEncoderStart(e, w, h, format);
    if (s < 0) return failure(in, codec_message(vktcEncoderMessage(e), s));
    const size_t pitch = size_t(w) * ch;
    // For RGB 1000 pixels wide the pitch is 3000 and 65536 / 3000 gives 21 rows. At a width of
    // 65535 the quotient is 0 and is raised to 1, without which the loop below would never
    // advance. The height caps it for small pictures.
    const int stripRows = int(std::min<size_t>(size_t(h), std::max<size_t>(1, kStripBytes / pitch)));
    std::vector<uint8_t> strip(pitch * size_t(stripRows));
    for (int y = 0; y < h;) {
        // The last strip takes what is left: 50 rows in strips of 21 go as 21, 21 and 8.
        const int n = h - y < stripRows ? h - y : stripRows;
        if (!reader.read_rows(strip.data(), pitch, n, err)) return failure(in, err);
        s = vktcEncoderWriteRows(e, strip.data(), pitch, n);
        if (s < 0) {
            // A failed write also comes back as a negative codec status. Asking the file first
            // puts the blame on the output instead of on the input.
            if (file.failed()) return failure(out, std::string("write error: ") + std::strerror(errno));
            return failure(in, codec_message(vktcEncoderMessage(e), s));
        }
        y += n;
    }
    // Finishing can still write output, so its failure is sorted in the same way as in the loop.
    s = vktcEncoderFinish(e);
    if (s < 0) {
        if (file.failed()) return failure(out, std::string("write error: ") + std::strerror(errno));
        return failure(in, codec_message(vktcEncoderMessage(e), s));
    }
    // Only here does the output take its final name; until then a file already at `out` is
    // untouched.
    if (!file.commit(err)) return failure(out, err);
    return r;
}

// ---------------------------------------------------------------------------

namespace {

// The compressed file, mapped rather than read: the decoder takes it as one
// buffer, and its pages are given back as the rows come out (see
// write_rows), so that a sequential file costs no more resident memory than
// a reader that streams it.
class MappedFile {
public:
    ~MappedFile() {
        if (data_) munmap(data_, size_);
    }
    // False with the system's message; an empty file maps to nothing.
    bool open(const std::string& path, std::string& err) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err = std::strerror(errno);
            return false;
        }
        struct stat st;
        // Mapping needs a file with a known length, so a pipe is refused here, although
        // encode_file can read one.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            err = "not a regular file";
            return false;
        }
        size_ = size_t(st.st_size);
        // mmap refuses a length of zero, so an empty file skips it and opens successfully with a
        // null pointer and size 0.
        if (size_) {
            void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                err = std::strerror(errno);
                ::close(fd);
                size_ = 0;
                return false;
            }
            // The mapping stays valid without the descriptor, which is why the file can be closed
            // right below.
            data_ = static_cast<uint8_t*>(p);
            madvise(data_, size_, MADV_SEQUENTIAL);
        }
        ::close(fd);
        return true;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Gives back every page (they are read again when touched).
    void release() {
        if (data_) madvise(data_, size_, MADV_DONTNEED);
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// What write_rows needs behind its single user pointer. The callback can return only a number, so
// the writer's message travels back to decode_file in `err`.
struct DecodeSink {
    ImageWriter* writer;
    std::string err;
    MappedFile* source;
};

// A nonzero return stops the decoder, and decode_file then sees VKTC_ERR_STOPPED. The row position
// is ignored because the writer appends, so strips must arrive from top to bottom without gaps.
int write_rows(void* user, const uint8_t* rows, size_t pitch, int, int count) {
    DecodeSink* s = static_cast<DecodeSink*>(user);
    if (!s->writer->write_rows(rows, pitch, count, s->err)) return 1;
    // Every page of the compressed file is given back after each strip: the
    // decoder faults in again the few it reads before the next one (the
    // mapping is private and read-only, so a page given back is read anew
    // from the file, unchanged), and the file never counts whole in the
    // resident set.
    if (s->source) s->source->release();
    return 0;
}

}  // namespace

Outcome decode_file(const std::string& in, const std::string& outName, ImageType type, const Options& o,
                    bool autoType, bool png, bool skipExisting) {
    Outcome r;
    r.output = outName;
    std::unique_ptr<vktcDecoder, DecoderDeleter> dec(vktcDecoderCreate());
    if (!dec) return failure(in, "out of memory");
    vktcDecoder* d = dec.get();
    // PNG can be settled now, and has to be: wantIcc decides whether markers are kept, which must
    // be set before the header is read. The other automatic types wait for the component count.
    if (autoType && png) type = ImageType::PNG;
    const bool wantIcc = type == ImageType::PNG;
    int s = vktcDecoderSet(d, VKTC_THREADS, o.threads);
    if (s >= 0) s = vktcDecoderSet(d, VKTC_STRICT, o.strict);
    if (s >= 0 && wantIcc) s = vktcDecoderSet(d, VKTC_SAVE_MARKERS, VKTC_COPY_ALL);
    if (s >= 0 && o.maxMemory > 0) s = vktcDecoderSet(d, VKTC_MAX_MEMORY, o.maxMemory);
    if (s < 0) return failure(in, codec_message(vktcDecoderMessage(d), s));
    MappedFile source;
    std::string err;
    if (!source.open(in, err)) return failure(in, err);
    s = vktcDecoderSetSource(d, source.data(), source.size());
    if (s < 0) return failure(in, codec_message(vktcDecoderMessage(d), s));
    vktcInfo info;
    s = vktcDecoderReadHeader(d, &info);
    if (s < 0) return failure(in, codec_message(vktcDecoderMessage(d), s));
    const int comps = info.components;
    if (autoType && !png) type = comps == 1 ? ImageType::PGM : comps == 3 ? ImageType::PPM : ImageType::PAM;
    std::string out = outName;
    if (autoType) {
        // Indexed by the enum's value, so this order must follow that of ImageType.
        static const char* const ext[] = {".ppm", ".pgm", ".pam", ".png"};
        out += ext[int(type)];
        r.output = out;
    }
    // An automatic name is complete only at this point, so an input with an unreadable header
    // fails even when its output already exists.
    if (skipExisting && file_exists(out)) {
        r.skipped = true;
        return r;
    }
    // The defaults serve PPM and any PNG that is not single-component, so a four-component file is
    // requested as RGB there. Channels and format must agree, since the writer takes its row size
    // from the channels.
    int channels = 3, format = VKTC_PF_RGB;
    switch (type) {
        case ImageType::PPM: break;
        case ImageType::PGM: channels = 1, format = VKTC_PF_GRAY; break;
        case ImageType::PAM:
            channels = comps == 1 ? 1 : comps == 3 ? 3 : 4;
            format = comps == 1 ? VKTC_PF_GRAY : comps == 3 ? VKTC_PF_RGB : VKTC_PF_CMYK;
            break;
        case ImageType::PNG:
            if (comps == 1) channels = 1, format = VKTC_PF_GRAY;
            break;
    }
    const uint8_t* icc = nullptr;
    size_t iccSize = 0;
    // A profile that cannot be had is no reason to fail: pointer and size are both cleared and the
    // PNG is written without one.
    if (wantIcc && vktcDecoderGetICC(d, &icc, &iccSize) < 0) icc = nullptr, iccSize = 0;
    ImageWriter writer;
    if (!writer.create(out, type, info.width, info.height, channels, icc, iccSize, err)) return failure(out, err);
    DecodeSink sink{&writer, std::string(), &source};
    s = vktcDecoderDecodeRows(d, format, write_rows, &sink);
    if (s < 0) {
        // Stopped with a message from the writer means the output failed; anything else is the
        // codec's own error and concerns the input.
        if (s == VKTC_ERR_STOPPED && !sink.err.empty()) return failure(out, sink.err);
        return failure(in, codec_message(vktcDecoderMessage(d), s));
    }
    if (!writer.finish(err)) return failure(out, err);
    // A warning is reported only after finish has put the output in place, so the picture is kept
    // and just the exit status differs.
    if (s == VKTC_WARNING) {
        r.status = kExitWarning;
        r.file = in;
        r.message = codec_message(vktcDecoderMessage(d), s);
    }
    return r;
}

// ---------------------------------------------------------------------------

Outcome transcode_file(const std::string& in, const std::string& out, const Options& o) {
    // The compressed input is read whole, since vktcTranscode takes it as one buffer and does all
    // the work in one call.
    Outcome r;
    r.output = out;
    if (!is_jpeg_name(out))
        return failure(out, "cannot write a file of this type (" + extension_of(out) + "): use .jpg or .jpeg");
    std::vector<uint8_t> data;
    std::string err;
    if (!read_file(in, data, err)) return failure(in, err);
    vktcTranscodeOptions t;
    // Fills in every field first, so that any option not assigned below keeps the library's
    // default.
    vktcTranscodeDefaults(&t);
    t.progressive = o.progressive;
    t.baseline = o.baseline;
    t.optimize = o.optimize;
    t.restartRows = o.restartRows;
    t.restartMcus = o.restartMcus;
    t.copy = o.copy;
    t.grayscale = o.gray;
    OutputFile file;
    if (!file.open(out, err)) return failure(out, err);
    // There is no context to ask for a message here, so the call writes it into this buffer.
    // Zeroed, it reads as empty if nothing is written, and codec_message then falls back on the
    // status text.
    char message[512] = {};
    const int s = vktcTranscode(data.data(), data.size(), &t, write_to_file, &file, nullptr, nullptr, message,
                                sizeof message);
    if (s < 0) {
        if (file.failed()) return failure(out, std::string("write error: ") + std::strerror(errno));
        return failure(in, codec_message(message, s));
    }
    if (!file.commit(err)) return failure(out, err);
    if (s == VKTC_WARNING) {
        r.status = kExitWarning;
        r.file = in;
        r.message = codec_message(message, s);
    }
    return r;
}

}  // namespace vkttool
