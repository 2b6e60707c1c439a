// vkt: command-line JPEG codec and 5/3 wavelet tool built on the vkt library.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec.h"
#include "vkt.h"

using namespace vktc;

namespace {

const char* kUsage =
    "usage:\n"
    "  vkt encode [options] input.{ppm,pgm,pam,png} output.jpg\n"
    "      -q, --quality N      quality 1..100 (default 75)\n"
    "      --progressive        progressive JPEG (default progression)\n"
    "      --optimize           optimal Huffman tables (two passes)\n"
    "      --gray               luminance only\n"
    "      --sample 444|422|420 chroma sampling (default 420)\n"
    "      --restart N          restart interval of N MCU rows; NB for N MCUs\n"
    "      (4-channel PAM input, TUPLTYPE CMYK, is written as Adobe YCCK)\n"
    "  vkt decode input.jpg output.{ppm,pgm,pam,png}\n"
    "  vkt dwt [--levels N] input.{pgm,ppm,png} mosaic.{pgm,png}\n"
    "  vkt demo [--save DIR]    (DIR receives demo.ppm and the two JPEG files)\n";

int fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "vkt: %s: %s\n", file.c_str(), what.c_str());
    return 1;
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "vkt: %s\n%s", what.c_str(), kUsage);
    return 2;
}

bool parse_number(const char* s, int& v) {
    char* end = nullptr;
    long x = std::strtol(s, &end, 10);
    if (!*s || *end || x < -1000000000L || x > 1000000000L) return false;
    v = int(x);
    return true;
}

int cmd_encode(int argc, char** argv) {
    EncodeOptions opt;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (a == "-q" || a == "--quality") {
            const char* v = value("quality");
            if (!v || !parse_number(v, opt.quality) || opt.quality < 1 || opt.quality > 100)
                return usage_error("quality must be a number from 1 to 100");
        } else if (a == "--progressive" || a == "-p") {
            opt.progressive = true;
        } else if (a == "--optimize") {
            opt.optimize = true;
        } else if (a == "--gray" || a == "--grayscale") {
            opt.grayscale = true;
        } else if (a == "--sample") {
            const char* v = value("sample");
            const std::string s = v ? v : "";
            if (s == "444") opt.sampling = Sampling::S444;
            else if (s == "422") opt.sampling = Sampling::S422;
            else if (s == "420") opt.sampling = Sampling::S420;
            else return usage_error("--sample takes 444, 422 or 420");
        } else if (a == "--restart") {
            const char* v = value("restart");
            std::string s = v ? v : "";
            bool blocks = !s.empty() && (s.back() == 'B' || s.back() == 'b');
            if (blocks) s.pop_back();
            int n = 0;
            if (!parse_number(s.c_str(), n) || n < 0 || n > 65535)
                return usage_error("--restart takes a number of MCU rows, or N followed by B for MCUs");
            (blocks ? opt.restartMcus : opt.restartRows) = n;
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            return usage_error("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage_error("encode takes an input and an output file");
    Image img;
    std::string err;
    if (!read_image(files[0], img, err)) return fail(files[0], err);
    std::vector<uint8_t> jpg;
    Frame f;
    if (!encode_jpeg(img, opt, jpg, f, err)) return fail(files[0], err);
    if (!write_file_atomic(files[1], jpg, err)) return fail(files[1], err);
    return 0;
}

int cmd_decode(int argc, char** argv) {
    if (argc != 2) return usage_error("decode takes an input and an output file");
    const std::string in = argv[0], out = argv[1];
    std::vector<uint8_t> data;
    std::string err;
    if (!read_file(in, data, err)) return fail(in, err);
    Frame f;
    Image img;
    if (!read_jpeg(data.data(), data.size(), f, err)) return fail(in, err);
    if (!frame_to_image(f, img, err)) return fail(in, err);
    std::vector<uint8_t> file;
    if (!encode_image_file(out, img, file, err)) return fail(out, err);
    if (!write_file_atomic(out, file, err)) return fail(out, err);
    return 0;
}

Image to_gray(const Image& img, std::string& err) {
    if (img.channels == 1) return img;
    Image g;
    if (img.channels != 3) {
        err = "the wavelet transform takes a gray or RGB image";
        return g;
    }
    g.width = img.width;
    g.height = img.height;
    g.channels = 1;
    g.pixels.resize(size_t(img.width) * img.height);
    vktResult r = vktiRGBToY_JPEG_8u_C3C1R(img.pixels.data(), img.width * 3, g.pixels.data(), img.width,
                                           {img.width, img.height});
    if (r != vktOk) {
        err = "colour conversion failed";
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
            if (i + 1 >= argc || !parse_number(argv[++i], levels) || levels < 1 || levels > 16)
                return usage_error("--levels takes a number from 1 to 16");
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            return usage_error("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage_error("dwt takes an input and an output file");
    Image img;
    std::string err;
    if (!read_image(files[0], img, err)) return fail(files[0], err);
    Image gray = to_gray(img, err);
    if (gray.channels != 1) return fail(files[0], err);
    Dwt d;
    if (!dwt_forward(gray, levels, d, err)) return fail(files[0], err);
    std::vector<int32_t> back;
    if (!dwt_inverse(d, back, err)) return fail(files[0], err);
    size_t diff = 0;
    for (size_t i = 0; i < back.size(); ++i) diff += back[i] != int32_t(gray.pixels[i]);
    std::printf("%dx%d, %d levels of 5/3: inverse %s (%zu samples differ)\n", d.width, d.height, levels,
                diff ? "NOT lossless" : "lossless", diff);
    std::vector<uint8_t> file;
    if (!encode_image_file(files[1], dwt_mosaic(d), file, err)) return fail(files[1], err);
    if (!write_file_atomic(files[1], file, err)) return fail(files[1], err);
    return diff ? 1 : 0;
}

// The built-in demonstration image: smooth gradients, discs of saturated
// colour, fine stripes and a little deterministic noise.
Image demo_image(int w, int h) {
    Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(size_t(w) * h * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 24) % 5) - 2;
            double r = 255.0 * x / (w - 1), g = 255.0 * y / (h - 1), b = 128 + 100 * std::sin(x * 0.05 + y * 0.03);
            const double dx = x - w * 0.3, dy = y - h * 0.35;
            if (dx * dx + dy * dy < (w * 0.15) * (w * 0.15)) r = 230, g = 40, b = 40;
            const double ex = x - w * 0.7, ey = y - h * 0.6;
            if (ex * ex + ey * ey < (w * 0.12) * (w * 0.12)) r = 30, g = 60, b = 220;
            if (y > h * 3 / 4 && ((x / 4) & 1)) r = g = b = 240;
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 3];
            const double v[3] = {r, g, b};
            for (int k = 0; k < 3; ++k) {
                const int q = int(v[k]) + noise;
                p[k] = uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
            }
        }
    return img;
}

// The fastest of repeated runs (at least 5, for at least 0.3 s): the
// least disturbed by other work on the machine.
template <typename F>
double ms_per_mp(F&& f, double megapixels) {
    using clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    for (int runs = 0; runs < 5 || (total < 0.3 && runs < 1000); ++runs) {
        const auto t0 = clock::now();
        f();
        const double t = std::chrono::duration<double>(clock::now() - t0).count();
        best = t < best ? t : best;
        total += t;
    }
    return best * 1000.0 / megapixels;
}

int cmd_demo(int argc, char** argv) {
    std::string save;
    if (argc == 2 && std::string(argv[0]) == "--save") save = argv[1];
    else if (argc != 0) return usage_error("demo takes no arguments but --save DIR");
    const Image img = demo_image(512, 384);
    const double mp = img.width * double(img.height) / 1e6;
    std::printf("vkt %s demo: built-in %dx%d RGB image (%zu bytes as PPM)\n",
                vktjGetLibVersion()->versionText, img.width, img.height, img.pixels.size());
    std::string err;
    std::vector<uint8_t> file;
    if (!save.empty() && (!encode_image_file(save + "/demo.ppm", img, file, err) ||
                          !write_file_atomic(save + "/demo.ppm", file, err)))
        return fail(save + "/demo.ppm", err);
    struct Case {
        const char* name;
        bool progressive;
    } cases[] = {{"baseline", false}, {"progressive", true}};
    for (const Case& c : cases) {
        EncodeOptions opt;
        opt.quality = 75;
        opt.progressive = c.progressive;
        std::vector<uint8_t> jpg;
        Frame f;
        if (!encode_jpeg(img, opt, jpg, f, err)) return fail("demo", err);
        const std::string out = save + "/demo_" + c.name + ".jpg";
        if (!save.empty() && !write_file_atomic(out, jpg, err)) return fail(out, err);
        Image back;
        Frame g;
        if (!read_jpeg(jpg.data(), jpg.size(), g, err) || !frame_to_image(g, back, err)) return fail("demo", err);
        const double enc = ms_per_mp(
            [&] {
                std::vector<uint8_t> o;
                Frame t;
                std::string e;
                encode_jpeg(img, opt, o, t, e);
            },
            mp);
        const double dec = ms_per_mp(
            [&] {
                Frame t;
                Image im;
                std::string e;
                read_jpeg(jpg.data(), jpg.size(), t, e);
                frame_to_image(t, im, e);
            },
            mp);
        std::printf("%-11s q75 4:2:0 %2d scan%s: %7zu bytes (%.2f bits/pixel), PSNR %.2f dB, "
                    "encode %.1f ms/MP, decode %.1f ms/MP\n",
                    c.name, f.scans, f.scans == 1 ? " " : "s", jpg.size(), jpg.size() * 8.0 / (mp * 1e6),
                    psnr(img, back), enc, dec);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    const std::string cmd = argv[1];
    if (cmd == "encode") return cmd_encode(argc - 2, argv + 2);
    if (cmd == "decode") return cmd_decode(argc - 2, argv + 2);
    if (cmd == "dwt") return cmd_dwt(argc - 2, argv + 2);
    if (cmd == "demo") return cmd_demo(argc - 2, argv + 2);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::printf("%s", kUsage);
        return 0;
    }
    return usage_error("unknown command " + cmd);
}
