// Codec functions of the module, on the codec library's C API: decode,
// encode, transcode, and the quantized coefficients both ways. Each call
// uses contexts of its own and runs the codec with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "binding.h"
#include "vktcodec.h"

namespace vktpy {
namespace {

// Raised as vkt.Error.
struct CodecError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Null until add_codec creates it, so warn_damaged depends on add_codec having run first.
PyObject* g_warning = nullptr;  // vkt.DamagedDataWarning: created once, never released


// unique_ptr skips its deleter for a null pointer, so the result of a failed create, or an output
// pointer that a call left null, can be wrapped first and checked afterwards.
struct DecoderDeleter {
    void operator()(vktcDecoder* d) const { vktcDecoderDestroy(d); }
};
struct EncoderDeleter {
    void operator()(vktcEncoder* e) const { vktcEncoderDestroy(e); }
};
struct CoefDeleter {
    void operator()(vktcCoefficients* c) const { vktcCoefficientsFree(c); }
};
using DecoderPtr = std::unique_ptr<vktcDecoder, DecoderDeleter>;
using EncoderPtr = std::unique_ptr<vktcEncoder, EncoderDeleter>;
using CoefPtr = std::unique_ptr<vktcCoefficients, CoefDeleter>;

// Prefers the message the codec left for this call; a null or empty one falls back to the general
// text of the status code.
std::string message_of(const char* text, int status) {
    if (text && *text) return text;
    return vktcStatusText(status);
}

// Failures of a codec run become vkt.Error here, while rejected arguments raise ValueError or
// TypeError through the helpers of arrays.h.
[[noreturn]] void fail(const std::string& msg) { throw CodecError(msg); }

// A C++ function has no Python frame, so stack level 2 places the warning at the caller of the
// Python function that called in. A negative return means that a warnings filter turned the
// warning into an exception; it is already set in Python and must be thrown on, and the caller's
// result is then lost.
void warn_damaged(const std::string& msg) {
    if (PyErr_WarnEx(g_warning, msg.c_str(), 2) < 0) throw py::error_already_set();
}

// The bytes of a JPEG file: a bytes-like object (held, not copied) or the
// contents of a file named by str or os.PathLike.
struct BufferRelease {
    void operator()(Py_buffer* b) const {
        PyBuffer_Release(b);  // with the GIL held: Inputs live outside the released sections
        delete b;
    }
};
// load_input fills either view or owned, and data points into whichever it is. The Input must
// therefore outlive each use of data, including those in sections without the GIL.
struct Input {
    std::unique_ptr<Py_buffer, BufferRelease> view;
    std::vector<uint8_t> owned;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

void load_input(const py::handle& obj, Input& in, const char* name) {
    // A str is always taken as a path and a bytes object always as file contents, since bytes has
    // no __fspath__.
    if (py::isinstance<py::str>(obj) || py::hasattr(obj, "__fspath__")) {
        py::object path = py::module_::import("os").attr("fspath")(obj);
        // A PathLike object may return bytes from __fspath__. The surrogateescape handler keeps
        // bytes that are not valid UTF-8 as lone surrogates instead of raising an error.
        if (!py::isinstance<py::str>(path)) path = path.attr("decode")("utf-8", "surrogateescape");
        py::object data = py::module_::import("builtins").attr("open")(path, "rb").attr("read")();
        // open()/read() raise OSError (FileNotFoundError, ...) themselves.
        py::bytes b = data.cast<py::bytes>();
        char* p = nullptr;
        py::ssize_t n = 0;
        PYBIND11_BYTES_AS_STRING_AND_SIZE(b.ptr(), &p, &n);
        // b gives up its reference at the return below, so the contents are copied into owned
        // before data is pointed at them.
        in.owned.assign(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + n);
        in.data = in.owned.data();
        in.size = in.owned.size();
        return;
    }
    if (!PyObject_CheckBuffer(obj.ptr()))
        type_error(std::string(name) + " must be bytes-like (bytes, bytearray, memoryview, uint8 array) or a path, not " +
                   py::str(py::type::of(obj).attr("__name__")).cast<std::string>());
    // A plain unique_ptr holds the struct until the export succeeds: after a failed
    // PyObject_GetBuffer there is nothing to release, only the struct to delete. On success,
    // ownership moves to view, whose deleter does both.
    std::unique_ptr<Py_buffer> raw(new Py_buffer());
    if (PyObject_GetBuffer(obj.ptr(), raw.get(), PyBUF_SIMPLE) != 0) {
        // The exporter's own exception is cleared so that the ValueError naming the argument takes
        // its place.
        PyErr_Clear();
        value_error(std::string(name) + " must be a contiguous buffer of bytes");
    }
    in.view.reset(raw.release());
    in.data = static_cast<const uint8_t*>(in.view->buf);
    in.size = static_cast<size_t>(in.view->len);
}

// bool is a subclass of int in Python, so True would pass as 1 without the second test. Both
// bounds are inclusive, and the callers pass bounds that fit an int, which makes the narrowing at
// the end lossless.
int int_setting(const py::handle& v, const char* name, long lo, long hi) {
    if (!py::isinstance<py::int_>(v) || py::isinstance<py::bool_>(v))
        type_error(std::string(name) + " must be an int");
    const long x = v.cast<long>();
    if (x < lo || x > hi)
        value_error(std::string(name) + " must be " + std::to_string(lo) + ".." + std::to_string(hi));
    return int(x);
}

// restart: None (none), an int of MCU rows, or "N" / "NB" (N MCUs) as the
// command line's --restart takes it. Gives (rows, mcus).
std::pair<int, int> parse_restart(const py::object& r) {
    // At most one half of the pair is nonzero: "8" gives (8, 0), "8B" or "8b" gives (0, 8), and 0
    // in either form gives (0, 0), the same as None.
    if (r.is_none()) return {0, 0};
    if (py::isinstance<py::str>(r)) {
        std::string s = r.cast<std::string>();
        const bool mcus = !s.empty() && (s.back() == 'B' || s.back() == 'b');
        if (mcus) s.pop_back();
        // Runs after the suffix is removed, so a lone "B" is rejected as empty, and signs or
        // spaces fail the digit test. The limit of five digits keeps std::stoi within int: the
        // largest value it can see is 99999, which the next check refuses.
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
            value_error("restart must be N (MCU rows) or \"NB\" (N MCUs), 0..65535");
        const int n = std::stoi(s);
        if (n > 65535) value_error("restart must be 0..65535");
        return mcus ? std::make_pair(0, n) : std::make_pair(n, 0);
    }
    return {int_setting(r, "restart", 0, 65535), 0};
}

int parse_copy(const py::object& c) {
    // Booleans are shorthand: True copies all markers, False none.
    if (py::isinstance<py::bool_>(c)) return c.cast<bool>() ? VKTC_COPY_ALL : VKTC_COPY_NONE;
    if (!py::isinstance<py::str>(c)) type_error("copy must be \"none\", \"comments\" or \"all\"");
    const std::string s = c.cast<std::string>();
    if (s == "none") return VKTC_COPY_NONE;
    if (s == "comments") return VKTC_COPY_COMMENTS;
    if (s == "all") return VKTC_COPY_ALL;
    value_error("copy must be \"none\", \"comments\" or \"all\", not \"" + s + "\"");
}

// color_code maps the five named spaces back. "unknown" has no code there, so coefficients read
// with that color space are refused by write_coefficients until the caller names one of the five.
const char* color_name(int cs) {
    switch (cs) {
        case VKTC_CS_GRAY: return "gray";
        case VKTC_CS_YCBCR: return "ycbcr";
        case VKTC_CS_RGB: return "rgb";
        case VKTC_CS_CMYK: return "cmyk";
        case VKTC_CS_YCCK: return "ycck";
        default: return "unknown";
    }
}

int color_code(const std::string& s) {
    if (s == "gray") return VKTC_CS_GRAY;
    if (s == "ycbcr") return VKTC_CS_YCBCR;
    if (s == "rgb") return VKTC_CS_RGB;
    if (s == "cmyk") return VKTC_CS_CMYK;
    if (s == "ycck") return VKTC_CS_YCCK;
    value_error("color_space must be gray, ycbcr, rgb, cmyk or ycck, not \"" + s + "\"");
}

// ---- decode ---------------------------------------------------------------------

py::array decode(const py::handle& data, int threads, bool strict, const py::object& maxMemory,
                 const py::object& channels) {
    // 0 stands for the file's own channel count, which is known only once the header has been
    // read.
    int want = 0;
    if (!channels.is_none()) {
        want = int_setting(channels, "channels", 1, 4);
        if (want == 2) value_error("channels must be 1, 3 or 4 (or None: the file's own)");
    }
    // Declared before the decoder, so it is destroyed after it: the source bytes stay valid for
    // the decoder's whole life.
    Input in;
    load_input(data, in, "data");
    DecoderPtr dec(vktcDecoderCreate());
    if (!dec) throw std::bad_alloc();
    vktcDecoder* d = dec.get();
    if (threads < 0 || threads > 4096) value_error("threads must be 0 (one per core) .. 4096");
    int s = vktcDecoderSet(d, VKTC_THREADS, threads);
    // s carries the first failure through the chain: once it is negative the later settings are
    // skipped, and the message read below belongs to the setting that failed.
    if (s >= 0) s = vktcDecoderSet(d, VKTC_STRICT, strict ? 1 : 0);
    // The lower bound is compared between Python ints, before any conversion to a C++ type.
    if (!maxMemory.is_none() && (!py::isinstance<py::int_>(maxMemory) || maxMemory.cast<py::int_>() < py::int_(1)))
        value_error("max_memory must be a positive number of bytes");
    if (s >= 0 && !maxMemory.is_none()) s = vktcDecoderSet(d, VKTC_MAX_MEMORY, maxMemory.cast<int64_t>());
    if (s < 0) value_error(message_of(vktcDecoderMessage(d), s));
    vktcInfo info;
    {
        // The codec works here on raw pointers and its own objects only. The GIL comes back at the
        // closing brace, before an exception or a Python object is made.
        py::gil_scoped_release nogil;
        s = vktcDecoderSetSource(d, in.data, in.size);
        if (s >= 0) s = vktcDecoderReadHeader(d, &info);
    }
    if (s < 0) fail(message_of(vktcDecoderMessage(d), s));
    // With no channels argument a file of one component gives 1 channel, three give 3, and any
    // other count gives 4.
    const int ch = want ? want : info.components == 1 ? 1 : info.components == 3 ? 3 : 4;
    const int format = ch == 1 ? VKTC_PF_GRAY : ch == 3 ? VKTC_PF_RGB : VKTC_PF_CMYK;
    // The picture is held whole here, so it obeys the same memory bound as
    // the codec's own whole-image buffers.
    const int64_t limit = vktcDecoderGet(d, VKTC_MAX_MEMORY);
    // The product is formed in 64 bits because a large picture exceeds 32: 65535 x 65535 x 4 is
    // 17179344900 bytes. The check needs the header's size and must come before new_array, which
    // makes the allocation it guards against.
    const int64_t bytes = int64_t(info.width) * info.height * ch;
    if (limit > 0 && bytes > limit)
        fail("the picture (" + std::to_string(info.width) + "x" + std::to_string(info.height) +
             ") needs more memory than max_memory allows (" + std::to_string(limit) + " bytes)");
    auto out = new_array<uint8_t>({info.height, info.width, ch});
    uint8_t* o = out.mutable_data();
    {
        py::gil_scoped_release nogil;
        s = vktcDecoderDecodeImage(d, format, o, 0);
    }
    if (s < 0) fail(message_of(vktcDecoderMessage(d), s));
    // A warning status still delivers the picture. The message is taken from the decoder while it
    // is alive, and with the GIL held again.
    if (s == VKTC_WARNING) warn_damaged(message_of(vktcDecoderMessage(d), s));
    return std::move(out);
}

// Reads only as far as the header and allocates no picture, so the memory bound that decode
// applies has no place here.
py::dict read_header(const py::handle& data) {
    Input in;
    load_input(data, in, "data");
    DecoderPtr dec(vktcDecoderCreate());
    if (!dec) throw std::bad_alloc();
    vktcDecoder* d = dec.get();
    vktcInfo info;
    // The APPn segments before the frame are kept for the ICC profile.
    int s = vktcDecoderSet(d, VKTC_SAVE_MARKERS, VKTC_COPY_ALL);
    if (s < 0) fail(message_of(vktcDecoderMessage(d), s));
    {
        py::gil_scoped_release nogil;
        s = vktcDecoderSetSource(d, in.data, in.size);
        if (s >= 0) s = vktcDecoderReadHeader(d, &info);
    }
    if (s < 0) fail(message_of(vktcDecoderMessage(d), s));
    py::dict r;
    r["width"] = info.width;
    r["height"] = info.height;
    r["components"] = info.components;
    r["color_space"] = color_name(info.colorSpace);
    r["progressive"] = bool(info.progressive);
    py::list samp;
    for (int c = 0; c < info.components; ++c) samp.append(py::make_tuple(info.h[c], info.v[c]));
    r["sampling"] = samp;
    r["restart_interval"] = info.restartInterval;
    const uint8_t* icc = nullptr;
    size_t iccSize = 0;
    // A failed lookup is treated like a missing profile: both give None, and the rest of the
    // header is still returned. py::bytes copies the profile, so the result does not depend on the
    // decoder.
    if (vktcDecoderGetICC(d, &icc, &iccSize) >= 0 && iccSize)
        r["icc"] = py::bytes(reinterpret_cast<const char*>(icc), iccSize);
    else
        r["icc"] = py::none();
    return r;
}

// ---- encode ---------------------------------------------------------------------

void set_enc(vktcEncoder* e, int param, int64_t v) {
    // Used for settings taken from the caller's arguments, hence ValueError rather than vkt.Error.
    const int s = vktcEncoderSet(e, param, v);
    if (s < 0) value_error(message_of(vktcEncoderMessage(e), s));
}

// The pointer belongs to the encoder, so the bytes are copied into a Python object while the
// caller still holds the encoder.
py::bytes output_bytes(vktcEncoder* e) {
    const uint8_t* p = nullptr;
    size_t n = 0;
    const int s = vktcEncoderGetOutput(e, &p, &n);
    if (s < 0) fail(message_of(vktcEncoderMessage(e), s));
    return py::bytes(reinterpret_cast<const char*>(p), n);
}

py::bytes encode(const py::handle& pixels, int quality, bool progressive, bool optimize,
                 const std::string& sampling, const py::object& restart, int threads, bool grayscale,
                 const py::object& icc) {
    py::array a = want_array<uint8_t>(pixels, "pixels");
    int ch = 0;
    // A two-dimensional array counts as gray, and so does a third axis of length 1. Two channels
    // are refused, as no pixel format here matches them.
    if (a.ndim() == 2) ch = 1;
    else if (a.ndim() == 3 && (a.shape(2) == 1 || a.shape(2) == 3 || a.shape(2) == 4)) ch = int(a.shape(2));
    else value_error("pixels must be (height, width) or (height, width, 1|3|4) uint8");
    if (a.shape(0) < 1 || a.shape(1) < 1) value_error("pixels is empty");
    if (a.shape(0) > 65535 || a.shape(1) > 65535) value_error("pixels: a JPEG file holds at most 65535x65535");
    // Strides of axes of length 1 do not matter (numpy gives them any value).
    if ((a.ndim() == 3 && ch > 1 && a.strides(2) != 1) || (a.shape(1) > 1 && a.strides(1) != ch) ||
        (a.shape(0) > 1 && a.strides(0) <= 0))
        value_error("pixels must have contiguous rows of interleaved pixels; use numpy.ascontiguousarray");
    if (quality < 1 || quality > 100) value_error("quality must be 1..100");
    int samp;
    if (sampling == "444") samp = VKTC_SAMP_444;
    else if (sampling == "422") samp = VKTC_SAMP_422;
    else if (sampling == "420") samp = VKTC_SAMP_420;
    else value_error("sampling must be \"444\", \"422\" or \"420\", not \"" + sampling + "\"");
    const auto rs = parse_restart(restart);
    if (threads < 0 || threads > 4096) value_error("threads must be 0 (one per core) .. 4096");
    EncoderPtr enc(vktcEncoderCreate());
    if (!enc) throw std::bad_alloc();
    vktcEncoder* e = enc.get();
    set_enc(e, VKTC_QUALITY, quality);
    set_enc(e, VKTC_SUBSAMP, samp);
    set_enc(e, VKTC_PROGRESSIVE, progressive);
    set_enc(e, VKTC_OPTIMIZE, optimize);
    // parse_restart sets at most one of the two, so the settings never compete; zero leaves the
    // encoder's default untouched.
    if (rs.second) set_enc(e, VKTC_RESTART_MCUS, rs.second);
    if (rs.first) set_enc(e, VKTC_RESTART_ROWS, rs.first);
    set_enc(e, VKTC_GRAYSCALE, grayscale);
    set_enc(e, VKTC_THREADS, threads);
    // Declared at function level rather than inside the if, so that the profile's bytes stay valid
    // until the encoder has finished.
    Input iccIn;
    if (!icc.is_none()) {
        load_input(icc, iccIn, "icc");
        const int s = vktcEncoderSetICC(e, iccIn.data, iccIn.size);
        if (s < 0) value_error(message_of(vktcEncoderMessage(e), s));
    }
    const int format = ch == 1 ? VKTC_PF_GRAY : ch == 3 ? VKTC_PF_RGB : VKTC_PF_CMYK;
    int s;
    {
        py::gil_scoped_release nogil;
        // With a single row the stride may hold any value, so the packed row length is used: shape
        // (1, 10, 3) gives 30. Otherwise the array's own stride counts, which lets a crop be
        // encoded in place: 50 RGB pixels per row cut from a picture 200 wide keep a pitch of 600.
        const size_t pitch = a.shape(0) > 1 ? size_t(a.strides(0)) : size_t(a.shape(1)) * ch;
        s = vktcEncoderEncodeImage(e, a.data(), int(a.shape(1)), pitch, int(a.shape(0)), format);
    }
    if (s < 0) fail(message_of(vktcEncoderMessage(e), s));
    return output_bytes(e);
}

// ---- transcode ------------------------------------------------------------------

py::bytes transcode(const py::handle& data, bool progressive, bool optimize, const py::object& copy,
                    const py::object& restart, bool grayscale, bool baseline) {
    Input in;
    load_input(data, in, "data");
    if (progressive && baseline) value_error("progressive and baseline exclude each other");
    vktcTranscodeOptions t;
    vktcTranscodeDefaults(&t);
    t.progressive = progressive;
    t.baseline = baseline;
    t.optimize = optimize;
    const auto rs = parse_restart(restart);
    t.restartRows = rs.first;
    t.restartMcus = rs.second;
    t.copy = parse_copy(copy);
    t.grayscale = grayscale;
    uint8_t* out = nullptr;
    size_t outSize = 0;
    // Zeroed so that a call which writes no message leaves an empty string, and message_of then
    // falls back to the status text.
    char message[512] = {};
    int s;
    {
        py::gil_scoped_release nogil;
        s = vktcTranscode(in.data, in.size, &t, nullptr, nullptr, &out, &outSize, message, sizeof message);
    }
    // Takes the output before the status is looked at, so the buffer is freed on each way out: the
    // return, the throw in fail, and a warning that a filter turned into an exception.
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> hold(out, [](uint8_t* p) { vktcFree(p); });
    if (s < 0) fail(message_of(message, s));
    py::bytes result(reinterpret_cast<const char*>(out), outSize);
    if (s == VKTC_WARNING) warn_damaged(message_of(message, s));
    return result;
}

// ---- coefficients ---------------------------------------------------------------

py::dict read_coefficients(const py::handle& data) {
    Input in;
    load_input(data, in, "data");
    DecoderPtr dec(vktcDecoderCreate());
    if (!dec) throw std::bad_alloc();
    vktcDecoder* d = dec.get();
    vktcCoefficients* raw = nullptr;
    int s;
    {
        py::gil_scoped_release nogil;
        s = vktcDecoderSetSource(d, in.data, in.size);
        if (s >= 0) s = vktcDecoderReadCoefficients(d, &raw);
    }
    // Takes ownership before the status check, so coefficients delivered along with an error are
    // freed as well.
    CoefPtr coef(raw);
    if (s < 0) fail(message_of(vktcDecoderMessage(d), s));
    if (!raw) fail("no coefficients delivered");
    py::list comps;
    for (int c = 0; c < raw->components; ++c) {
        const vktcComponent& k = raw->comp[c];
        auto arr = new_array<int16_t>({k.blocksHigh, k.blocksWide, 64});
        // The leading size_t cast carries the whole product in size_t. For 100 x 200 blocks it is
        // 100 * 200 * 64 * 2 = 2560000 bytes. The copy makes the array independent of coef, which
        // is freed at the return.
        std::memcpy(arr.mutable_data(), k.coef, size_t(k.blocksHigh) * k.blocksWide * 64 * sizeof(int16_t));
        py::dict cd;
        cd["id"] = k.id;
        cd["h"] = k.h;
        cd["v"] = k.v;
        cd["quant_table"] = k.quantTable;
        cd["coefficients"] = arr;
        comps.append(cd);
    }
    py::list tables;
    // An undefined slot becomes None instead of being dropped, so the list index stays equal to
    // the number in a component's quant_table.
    for (int t = 0; t < 4; ++t) {
        if (!raw->quantDefined[t]) {
            tables.append(py::none());
            continue;
        }
        auto q = new_array<uint16_t>({64});
        std::memcpy(q.mutable_data(), raw->quant[t], sizeof raw->quant[t]);
        tables.append(q);
    }
    py::dict r;
    r["width"] = raw->width;
    r["height"] = raw->height;
    r["color_space"] = color_name(raw->colorSpace);
    r["components"] = comps;
    r["quant_tables"] = tables;
    // Given last, when the dict is complete and the decoder that owns the message still exists.
    if (s == VKTC_WARNING) warn_damaged(message_of(vktcDecoderMessage(d), s));
    return r;
}

// Works in two passes over comps: the sampling factors come first, because the library derives
// each component's block counts from them and the frame size, and only then can the coefficient
// arrays be checked and copied.
py::bytes write_coefficients(int width, int height, const std::string& colorSpace, const py::list& comps,
                             const py::list& tables, bool progressive, bool optimize, const py::object& restart) {
    const int n = int(comps.size());
    // This bound also protects h and v below, which have room for four components.
    if (n != 1 && n != 3 && n != 4) value_error("coefficients must have 1, 3 or 4 components");
    if (width < 1 || height < 1 || width > 65535 || height > 65535) value_error("width and height must be 1..65535");
    if (tables.size() != 4) value_error("quant_tables must list 4 slots (a table of 64 or None)");
    int h[4], v[4];
    for (int c = 0; c < n; ++c) {
        py::handle cd = comps[size_t(c)];
        h[c] = int_setting(cd.attr("h"), "h", 1, 4);
        v[c] = int_setting(cd.attr("v"), "v", 1, 4);
    }
    vktcCoefficients* raw = nullptr;
    int s = vktcCoefficientsCreate(width, height, n, h, v, &raw);
    CoefPtr coef(raw);
    if (s < 0 || !raw) value_error(std::string("impossible frame geometry: ") + vktcStatusText(s));
    raw->colorSpace = color_code(colorSpace);
    std::vector<py::array> keep;
    for (int c = 0; c < n; ++c) {
        py::handle cd = comps[size_t(c)];
        vktcComponent& k = raw->comp[c];
        k.id = int_setting(cd.attr("id"), "id", 0, 255);
        // The range 0..3 is what makes the later lookup in quantDefined by this number stay inside
        // its four slots.
        k.quantTable = int_setting(cd.attr("quant_table"), "quant_table", 0, 3);
        py::array a = want_array<int16_t>(cd.attr("coefficients"), "coefficients");
        // The shape must equal the library's geometry exactly, since the memcpy below takes its
        // size from k and not from the array.
        if (a.ndim() != 3 || a.shape(0) != k.blocksHigh || a.shape(1) != k.blocksWide || a.shape(2) != 64)
            value_error("component " + std::to_string(c) + " coefficients must be (" + std::to_string(k.blocksHigh) +
                        ", " + std::to_string(k.blocksWide) + ", 64) for this geometry");
        if (!(a.flags() & py::array::c_style))
            value_error("coefficients must be C-contiguous; use numpy.ascontiguousarray");
        std::memcpy(k.coef, a.data(), size_t(k.blocksHigh) * k.blocksWide * 64 * sizeof(int16_t));
    }
    for (int t = 0; t < 4; ++t) {
        py::handle q = tables[size_t(t)];
        // Cleared first, so that a slot given as None counts as undefined whatever the library put
        // there.
        raw->quantDefined[t] = 0;
        if (q.is_none()) continue;
        py::array a = want_table64<uint16_t>(q, "quant_tables entry");
        const uint16_t* p = static_cast<const uint16_t*>(a.data());
        for (int i = 0; i < 64; ++i)
            if (p[i] < 1 || p[i] > 32767) value_error("quantizers must be 1..32767");
        std::memcpy(raw->quant[t], p, sizeof raw->quant[t]);
        raw->quantDefined[t] = 1;
    }
    // Can run only after both loops, when the table numbers and the defined slots are known. A
    // slot that no component uses may stay undefined.
    for (int c = 0; c < n; ++c)
        if (!raw->quantDefined[raw->comp[c].quantTable])
            value_error("component " + std::to_string(c) + " uses an undefined quantization table");
    const auto rs = parse_restart(restart);
    EncoderPtr enc(vktcEncoderCreate());
    if (!enc) throw std::bad_alloc();
    vktcEncoder* e = enc.get();
    set_enc(e, VKTC_PROGRESSIVE, progressive);
    set_enc(e, VKTC_OPTIMIZE, optimize);
    if (rs.second) set_enc(e, VKTC_RESTART_MCUS, rs.second);
    if (rs.first) set_enc(e, VKTC_RESTART_ROWS, rs.first);
    {
        py::gil_scoped_release nogil;
        // Only raw is read here, so the caller's lists and arrays are not touched while other
        // Python threads run.
        s = vktcEncoderWriteCoefficients(e, raw);
    }
    if (s < 0) fail(message_of(vktcEncoderMessage(e), s));
    return output_bytes(e);
}

}  // namespace

void add_codec(py::module_& m) {
    py::register_exception<CodecError>(m, "Error", PyExc_Exception);
    // The exception then shows in tracebacks as vkt.Error, without the name of the extension
    // module.
    m.attr("Error").attr("__module__") = "vkt";
    m.attr("Error").attr("__doc__") = "A JPEG file the codec cannot read or write; the message says why.";
    g_warning = PyErr_NewExceptionWithDoc(
        "vkt.DamagedDataWarning",
        "Damaged JPEG data: the picture was delivered, the damaged part filled in.", PyExc_UserWarning, nullptr);
    if (!g_warning) throw py::error_already_set();
    // reinterpret_borrow adds a reference for the module attribute, so g_warning keeps its own and
    // stays valid even if the attribute is deleted or replaced.
    m.attr("DamagedDataWarning") = py::reinterpret_borrow<py::object>(g_warning);
    m.attr("__version__") = vktcVersion();
    // Everything after data is keyword-only here; in encode and transcode the more common options
    // may also be given by position.
    m.def("decode", &decode, py::arg("data"), py::kw_only(), py::arg("threads") = 1, py::arg("strict") = false,
          py::arg("max_memory") = py::none(), py::arg("channels") = py::none(),
          "Decodes a JPEG file (bytes-like or path) into an (H, W, C) uint8 array: C = 1 (gray), 3 (RGB) or\n"
          "4 (CMYK, 0 = no ink), the file's own unless channels asks for 1 (gray), 3 (RGB: gray replicated,\n"
          "CMYK converted) or 4. Damaged data gives a DamagedDataWarning (strict=True: vkt.Error).");
    m.def("read_header", &read_header, py::arg("data"),
          "The frame of a JPEG file without decoding it: a dict of width, height, components,\n"
          "color_space, progressive, sampling ((h, v) per component), restart_interval (MCUs) and icc (the\n"
          "embedded ICC profile as bytes, or None).");
    m.def("encode", &encode, py::arg("pixels"), py::arg("quality") = 75, py::arg("progressive") = false,
          py::arg("optimize") = false, py::arg("sampling") = "420", py::arg("restart") = py::none(),
          py::arg("threads") = 1, py::kw_only(), py::arg("grayscale") = false, py::arg("icc") = py::none(),
          "Encodes (H, W) or (H, W, 1|3|4) uint8 pixels (gray, RGB or CMYK) into JPEG bytes. restart: MCU rows\n"
          "(int) or \"NB\" for N MCUs.");
    m.def("transcode", &transcode, py::arg("data"), py::arg("progressive") = false, py::arg("optimize") = false,
          py::arg("copy") = "comments", py::kw_only(), py::arg("restart") = py::none(),
          py::arg("grayscale") = false, py::arg("baseline") = false,
          "Lossless transcoding as jpegtran does it; copy: \"none\", \"comments\" (default) or \"all\".");
    // The writer takes what this returns in separate arguments, and gives none of them a default.
    m.def("_read_coefficients", &read_coefficients, py::arg("data"));
    m.def("_write_coefficients", &write_coefficients, py::arg("width"), py::arg("height"),
          py::arg("color_space"), py::arg("components"), py::arg("quant_tables"), py::arg("progressive"),
          py::arg("optimize"), py::arg("restart"));
}

}  // namespace vktpy
