// vkt: command-line JPEG codec (encode, decode, lossless transcode, batch
// work over many files) and 5/3 wavelet tool, on the codec library's C API.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dwt.h"
#include "image_io.h"
#include "vkt.h"
#include "vktcodec.h"

#ifndef VKT_TOOL_VERSION
// Fallback for builds that do not define the version themselves; the demo's first line and
// --version print it.
#define VKT_TOOL_VERSION "unknown"
#endif

namespace vkttool {
namespace {

// One command's help: the exact word that selects it, and its ready-formatted text, line breaks
// included.
struct Usage {
    const char* command;
    const char* text;
};

// Entries print in this order when the whole usage is shown. The table also decides which words
// "vkt help" accepts, but not which commands run: main compares the words itself, so a new command
// has to be added in both places.
const Usage kUsage[] = {
    {"encode",
     "  vkt encode [options] input.{ppm,pgm,pam,png} output.jpg\n"
     "      -q, --quality N       quality 1..100 (default 75)\n"
     "      --progressive         progressive JPEG (optimal tables)\n"
     "      --optimize            optimal Huffman tables (two passes)\n"
     "      --gray                luminance only\n"
     "      --sample 444|422|420  chroma sampling (default 420)\n"
     "      --restart N|NB        restart interval of N MCU rows, or N MCUs\n"
     "      --threads N           worker threads (default 1, 0 = one per core)\n"
     "      --max-memory SIZE     memory held whole, e.g. 512M (K, M, G, T)\n"
     "      (a CMYK PAM is written as Adobe YCCK; a PNG's ICC profile is kept)\n"},
    {"decode",
     "  vkt decode [options] input.jpg output.{ppm,pgm,pam,png}\n"
     "      --strict              damaged data is an error (no output)\n"
     "      --threads N, --max-memory SIZE   as for encode\n"
     "      (.ppm RGB, .pgm gray, .pam the file's own GRAYSCALE/RGB/CMYK,\n"
     "       .png gray or RGB with the ICC profile)\n"},
    {"transcode",
     "  vkt transcode [options] input.jpg output.jpg   (lossless, as jpegtran)\n"
     "      --progressive | --baseline   progressive or sequential output\n"
     "      --optimize            optimal Huffman tables\n"
     "      --restart N|NB        restart interval of N MCU rows, or N MCUs\n"
     "      --copy none|comments|all     markers kept (default comments)\n"
     "      --gray                keep the luminance component only\n"},
    {"batch",
     "  vkt batch (encode|decode|transcode) [options] INPUT... --out DIR\n"
     "            [--jobs N] [--overwrite] [--format pnm|png]\n"
     "      the command's options apply to every file; N files at once\n"
     "      (default one per core); outputs DIR/<input stem>.jpg (encode,\n"
     "      transcode) or .pgm/.ppm/.pam by components, .png with --format png\n"
     "      (decode); existing outputs are skipped unless --overwrite\n"},
    {"dwt", "  vkt dwt [--levels N] input.{pgm,ppm,png} mosaic.{pgm,png}\n"},
    {"demo", "  vkt demo [--save DIR]    (DIR receives demo.ppm and the two JPEG files)\n"},
    {"help", "  vkt help [COMMAND]       vkt --version\n"},
};

const char* kExitText =
    "exit status: 0 success; 1 error (no output written) or bad usage;\n"
    "             2 damaged data decoded, output written, one warning on stderr\n";

// An empty command selects every entry, otherwise just the exact match. The exit status text
// follows in either case. The texts go through "%s", so a percent sign in them would print as it
// stands.
void print_usage(FILE* to, const std::string& command) {
    std::fprintf(to, "usage:\n");
    for (const Usage& u : kUsage)
        if (command.empty() || command == u.command) std::fprintf(to, "%s", u.text);
    std::fprintf(to, "%s", kExitText);
}

bool known_command(const std::string& c) {
    for (const Usage& u : kUsage)
        if (c == u.command) return true;
    return false;
}

// Passes the status through, so a caller can end with "return report(...)". Both kinds of message
// go to stderr; any other status prints nothing.
int report(const Outcome& r) {
    if (r.status == kExitError)
        std::fprintf(stderr, "vkt: %s: %s\n", r.file.c_str(), r.message.c_str());
    else if (r.status == kExitWarning)
        std::fprintf(stderr, "vkt: %s: warning: %s\n", r.file.c_str(), r.message.c_str());
    return r.status;
}

// encode, decode, transcode of one file.
int cmd_codec(const std::string& cmd, int argc, char** argv) {
    // argv starts after the command word. Options and file names may come in any order, because
    // names are collected and counted after the loop.
    Options o;
    std::vector<std::string> files;
    bool endOfOptions = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // After the first "--" each argument is a file name, even one starting with a dash; a
        // second "--" is then a name too.
        if (!endOfOptions && a == "--") {
            endOfOptions = true;
            continue;
        }
        // The length test lets a lone "-" through as a file name.
        if (!endOfOptions && a.size() > 1 && a[0] == '-') {
            std::string err;
            const int t = parse_codec_option(cmd, argc, argv, i, o, err);
            // Negative means the option was recognised but is unusable, with the reason in err;
            // zero means this command has no such option; a positive result goes on to the next
            // argument.
            if (t < 0) return usage_error(err, cmd);
            if (t == 0) return usage_error("unknown option " + a + " for " + cmd, cmd);
            continue;
        }
        files.push_back(a);
    }
    if (files.size() != 2) return usage_error(cmd + " takes an input and an output file", cmd);
    if (cmd == "encode") return report(encode_file(files[0], files[1], o));
    if (cmd == "transcode") return report(transcode_file(files[0], files[1], o));
    // Decoding is what remains. The output type comes from the file name and is settled before
    // decode_file is called, so a bad name fails before any decoding starts.
    ImageType type;
    if (!image_type_for(files[1], type)) {
        Outcome r;
        r.status = kExitError;
        r.file = files[1];
        r.message = "cannot write a file of this type (" + extension_of(files[1]) + "): use .ppm, .pgm, .pam or .png";
        return report(r);
    }
    return report(decode_file(files[0], files[1], type, o));
}

int fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "vkt: %s: %s\n", file.c_str(), what.c_str());
    return kExitError;
}

// A gray picture is returned as it is and RGB is reduced to luminance. There is no separate
// success flag: the caller takes a channel count other than 1 as failure and then reads err.
Picture to_gray(const Picture& img, std::string& err) {
    if (img.channels == 1) return img;
    Picture g;
    if (img.channels != 3) {
        err = "the wavelet transform takes a gray or RGB image";
        return g;
    }
    g.width = img.width;
    g.height = img.height;
    g.channels = 1;
    // Widening before the multiplication keeps the sample count from overflowing int on large
    // pictures.
    g.pixels.resize(size_t(img.width) * img.height);
    vktResult r = vktiRGBToY_JPEG_8u_C3C1R(img.pixels.data(), img.width * 3, g.pixels.data(), img.width,
                                           {img.width, img.height});
    if (r != vktOk) {
        err = "colour conversion failed";
        // The count was already set to 1 for the conversion, so it must be reset here or cmd_dwt
        // would take the unconverted pixels for a good picture.
        g.channels = 0;
    }
    return g;
}

int cmd_dwt(int argc, char** argv) {
    int levels = 3;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--levels" || a == "-l") {
            // The bounds test comes first, so argv[++i] is read only if a value follows. The
            // increment also keeps that value from being taken as a file name.
            if (i + 1 >= argc || !parse_int_arg(argv[++i], 1, 16, levels))
                return usage_error("--levels takes a number from 1 to 16", "dwt");
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            return usage_error("unknown option " + a + " for dwt", "dwt");
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage_error("dwt takes an input and an output file", "dwt");
    ImageType t;
    // Checked before the input is read. The order within the condition matters too: t is looked at
    // only once image_type_for has succeeded.
    if (!image_type_for(files[1], t) || t == ImageType::PPM)
        return fail(files[1], "cannot write the mosaic as " + extension_of(files[1]) + ": use .pgm, .pam or .png");
    Picture img;
    std::string err;
    if (!read_picture(files[0], img, err)) return fail(files[0], err);
    Picture gray = to_gray(img, err);
    if (gray.channels != 1) return fail(files[0], err);
    Dwt d;
    if (!dwt_forward(gray, levels, d, err)) return fail(files[0], err);
    // The transform is undone at once and compared with the gray input, so each run also tests
    // that the round trip is exact.
    std::vector<int32_t> back;
    if (!dwt_inverse(d, back, err)) return fail(files[0], err);
    size_t diff = 0;
    // Each comparison adds 0 or 1, which makes diff the number of samples that changed. The
    // inverse has to return samples in the order of gray.pixels and no more of them.
    for (size_t i = 0; i < back.size(); ++i) diff += back[i] != int32_t(gray.pixels[i]);
    std::printf("%dx%d, %d levels of 5/3: inverse %s (%zu samples differ)\n", d.width, d.height, levels,
                diff ? "NOT lossless" : "lossless", diff);
    if (!write_picture(files[1], dwt_mosaic(d), err)) return fail(files[1], err);
    return diff ? kExitError : kExitOk;
}

// The built-in demonstration image: smooth gradients, discs of saturated
// colour, fine stripes and a little deterministic noise.
Picture demo_image(int w, int h) {
    // Both w and h must be at least 2, since the gradients divide by w - 1 and h - 1.
    Picture img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(size_t(w) * h * 3);
    // The fixed seed gives the same picture on each run, so sizes and PSNR can be compared between
    // runs. The generator relies on unsigned arithmetic wrapping modulo 2^32.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Uses the top byte, as the low bits of such a generator repeat after short periods.
            // The remainder 0..4 less 2 gives noise from -2 to 2, shared by the pixel's three
            // channels.
            const int noise = int((seed >> 24) % 5) - 2;
            double r = 255.0 * x / (w - 1), g = 255.0 * y / (h - 1), b = 128 + 100 * std::sin(x * 0.05 + y * 0.03);
            const double dx = x - w * 0.3, dy = y - h * 0.35;
            // Later shapes paint over earlier ones: gradient, red disc, blue disc, stripes. At
            // 512x384 this disc is centred near (154, 134) with a radius of about 77 pixels.
            if (dx * dx + dy * dy < (w * 0.15) * (w * 0.15)) r = 230, g = 40, b = 40;
            const double ex = x - w * 0.7, ey = y - h * 0.6;
            if (ex * ex + ey * ey < (w * 0.12) * (w * 0.12)) r = 30, g = 60, b = 220;
            // Bit 0 of x / 4 switches every four pixels: columns 0-3 keep the picture below, 4-7
            // turn light gray, and so on. At height 384 the stripes start at row 289.
            if (y > h * 3 / 4 && ((x / 4) & 1)) r = g = b = 240;
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 3];
            const double v[3] = {r, g, b};
            for (int k = 0; k < 3; ++k) {
                // Noise can push a value out of range, so it is clamped before narrowing: 0 - 2
                // becomes 0 and 255 + 2 becomes 255, where a bare cast would wrap to 254 and 1.
                const int q = int(v[k]) + noise;
                p[k] = uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
            }
        }
    return img;
}

// Peak signal-to-noise ratio in dB for 8-bit samples; b must be at least as long as a. If every
// sample is off by 1, the mean square error is 1 and the result is about 48.13 dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Identical data would divide by zero below, so a fixed high figure stands in for infinity.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// The fastest of repeated runs (at least 5, for at least 0.3 s): the
// least disturbed by other work on the machine.
template <typename F>
double ms_per_mp(F&& f, double megapixels) {
    using clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    // A 100 ms call runs 5 times and a 10 ms call about 30 times, until 0.3 s have passed. The cap
    // of 1000 ends the loop for calls too short to add up to that.
    for (int runs = 0; runs < 5 || (total < 0.3 && runs < 1000); ++runs) {
        const auto t0 = clock::now();
        f();
        const double t = std::chrono::duration<double>(clock::now() - t0).count();
        best = t < best ? t : best;
        total += t;
    }
    // Seconds to milliseconds, scaled to one megapixel: a best run of 2 ms on the 0.196608 MP demo
    // picture gives about 10.2 ms/MP.
    return best * 1000.0 / megapixels;
}

bool demo_encode(const Picture& img, bool progressive, std::vector<uint8_t>& jpg, std::string& err) {
    vktcEncoder* e = vktcEncoderCreate();
    if (!e) {
        err = "out of memory";
        return false;
    }
    vktcEncoderSet(e, VKTC_QUALITY, 75);
    vktcEncoderSet(e, VKTC_PROGRESSIVE, progressive);
    // From here a negative s skips the remaining steps, and any other value counts as success. The
    // encoder is destroyed on either path.
    int s = vktcEncoderEncodeImage(e, img.pixels.data(), img.width, 0, img.height, VKTC_PF_RGB);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (s >= 0) s = vktcEncoderGetOutput(e, &data, &size);
    // Copies the bytes while the encoder still exists, so jpg does not depend on its lifetime.
    if (s >= 0) jpg.assign(data, data + size);
    else err = vktcEncoderMessage(e);
    vktcEncoderDestroy(e);
    return s >= 0;
}

bool demo_decode(const std::vector<uint8_t>& jpg, std::vector<uint8_t>& rgb, std::string& err) {
    vktcDecoder* d = vktcDecoderCreate();
    if (!d) {
        err = "out of memory";
        return false;
    }
    vktcInfo info;
    int s = vktcDecoderSetSource(d, jpg.data(), jpg.size());
    if (s >= 0) s = vktcDecoderReadHeader(d, &info);
    if (s >= 0) {
        // The header has to be read first, because its dimensions size the buffer that receives
        // three bytes per pixel.
        rgb.resize(size_t(info.width) * info.height * 3);
        s = vktcDecoderDecodeImage(d, VKTC_PF_RGB, rgb.data(), 0);
    }
    // The text is copied into err before the decoder is destroyed.
    if (s < 0) err = vktcDecoderMessage(d);
    vktcDecoderDestroy(d);
    return s >= 0;
}

int cmd_demo(int argc, char** argv) {
    std::string save;
    // Exactly two arguments are needed, so "--save" without a directory falls through to the usage
    // error.
    if (argc == 2 && std::string(argv[0]) == "--save") save = argv[1];
    else if (argc != 0) return usage_error("demo takes no arguments but --save DIR", "demo");
    const Picture img = demo_image(512, 384);
    const double mp = img.width * double(img.height) / 1e6;
    std::printf("vkt %s demo (libvktcodec %s, libvkt %s): built-in %dx%d RGB image (%zu bytes as PPM)\n",
                VKT_TOOL_VERSION, vktcVersion(), vktjGetLibVersion()->versionText, img.width, img.height,
                img.pixels.size());
    std::string err;
    if (!save.empty() && !write_picture(save + "/demo.ppm", img, err)) return fail(save + "/demo.ppm", err);
    // Each mode is encoded, optionally saved, decoded and checked once before it is timed; the
    // first failure ends the demo.
    for (const bool progressive : {false, true}) {
        const char* name = progressive ? "progressive" : "baseline";
        std::vector<uint8_t> jpg, back;
        if (!demo_encode(img, progressive, jpg, err)) return fail("demo", err);
        const std::string out = save + "/demo_" + name + ".jpg";
        if (!save.empty()) {
            OutputFile f;
            // Commit is reached only after a successful open and a complete write.
            if (!f.open(out, err) || !f.write(jpg.data(), jpg.size()) || !f.commit(err)) return fail(out, err);
        }
        if (!demo_decode(jpg, back, err)) return fail("demo", err);
        int scans = 0;  // SOS markers: entropy-coded data never holds 0xFF 0xDA
        // Writing the bound as i + 1 < size avoids size - 1, which would wrap to a huge number for
        // an empty vector.
        for (size_t i = 0; i + 1 < jpg.size(); ++i) scans += jpg[i] == 0xFF && jpg[i + 1] == 0xDA;
        // The timed calls use buffers of their own, leaving jpg and back intact for the figures
        // below. Creating and destroying the codec object and allocating the output are part of
        // the measured time.
        const double enc = ms_per_mp(
            [&] {
                std::vector<uint8_t> o;
                std::string e;
                demo_encode(img, progressive, o, e);
            },
            mp);
        const double dec = ms_per_mp(
            [&] {
                std::vector<uint8_t> o;
                std::string e;
                demo_decode(jpg, o, e);
            },
            mp);
        // Bits per pixel is the file size in bits over the pixel count: 24576 bytes for 196608
        // pixels would show as 1.00.
        std::printf("%-11s q75 4:2:0 %2d scan%s: %7zu bytes (%.2f bits/pixel), PSNR %.2f dB, "
                    "encode %.1f ms/MP, decode %.1f ms/MP\n",
                    name, scans, scans == 1 ? " " : "s", jpg.size(), jpg.size() * 8.0 / (mp * 1e6),
                    psnr(img.pixels, back), enc, dec);
    }
    return kExitOk;
}

}  // namespace

// Outside the unnamed namespace, so other source files can link to it. An empty command prints the
// help for all commands; the result is the error status, ready to be returned.
int usage_error(const std::string& what, const std::string& command) {
    std::fprintf(stderr, "vkt: %s\n", what.c_str());
    print_usage(stderr, command);
    return kExitError;
}

}  // namespace vkttool

int main(int argc, char** argv) {
    using namespace vkttool;
    if (argc < 2) return usage_error("no command given", "");
    const std::string cmd = argv[1];
    // Handlers receive only what follows the command word, so their argument 0 is the first real
    // argument.
    if (cmd == "encode" || cmd == "decode" || cmd == "transcode") return cmd_codec(cmd, argc - 2, argv + 2);
    if (cmd == "batch") return cmd_batch(argc - 2, argv + 2);
    if (cmd == "dwt") return cmd_dwt(argc - 2, argv + 2);
    if (cmd == "demo") return cmd_demo(argc - 2, argv + 2);
    if (cmd == "--version" || cmd == "-V" || cmd == "version") {
        std::printf("vkt %s (libvktcodec %s, libvkt %s)\n", VKT_TOOL_VERSION, vktcVersion(),
                    vktjGetLibVersion()->versionText);
        return kExitOk;
    }
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        if (argc > 3) return usage_error("help takes at most one command", "help");
        const std::string about = argc == 3 ? argv[2] : "";
        // Help that was asked for goes to stdout with status 0; an unknown topic prints the full
        // usage on stderr and returns an error.
        if (!about.empty() && !known_command(about)) return usage_error("unknown command " + about, "");
        print_usage(stdout, about);
        return kExitOk;
    }
    return usage_error("unknown command " + cmd, "");
}
