// Whole-image files for the codec tests (the internal C++ layer's Image):
// PPM/PGM/PAM by hand, PNG through libpng, writes through a temporary name.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec.h"

namespace vktc {
namespace {

bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// Reads one header token of a PNM file, skipping white space and comments.
bool pnm_token(const std::vector<uint8_t>& d, size_t& p, std::string& tok) {
    tok.clear();
    while (p < d.size()) {
        if (d[p] == '#') {
            while (p < d.size() && d[p] != '\n') ++p;
        } else if (std::isspace(d[p])) {
            ++p;
        } else {
            break;
        }
    }
    while (p < d.size() && !std::isspace(d[p]) && d[p] != '#' && tok.size() < 64) tok += char(d[p++]);
    return !tok.empty();
}

bool parse_int(const std::string& s, int& v) {
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

bool read_pnm(const std::vector<uint8_t>& d, Image& img, std::string& err) {
    size_t p = 2;
    int w = 0, h = 0, maxval = 0, ch = 0;
    std::string tok;
    if (d[1] == '7') {
        int depth = 0;
        std::string tuple;
        for (;;) {
            if (!pnm_token(d, p, tok)) {
                err = "PAM header ends early";
                return false;
            }
            if (tok == "ENDHDR") break;
            std::string val;
            if (!pnm_token(d, p, val)) {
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
        ch = depth;
        if (ch != 1 && ch != 3 && ch != 4) {
            err = "PAM depth " + std::to_string(depth) + " is not supported (1, 3 or 4)";
            return false;
        }
        if (ch == 4 && tuple != "CMYK") {
            err = "4-channel PAM must have TUPLTYPE CMYK";
            return false;
        }
    } else {
        ch = d[1] == '5' ? 1 : 3;
        std::string a, b, c;
        if (!pnm_token(d, p, a) || !pnm_token(d, p, b) || !pnm_token(d, p, c) || !parse_int(a, w) ||
            !parse_int(b, h) || !parse_int(c, maxval)) {
            err = "bad PNM header";
            return false;
        }
    }
    if (w < 1 || h < 1 || w > 65535 || h > 65535) {
        err = "image dimensions out of range";
        return false;
    }
    if (maxval != 255) {
        err = "only 8-bit images with maxval 255 are supported";
        return false;
    }
    ++p;  // the single white-space byte after the header
    const size_t need = size_t(w) * h * ch;
    if (p > d.size() || d.size() - p < need) {
        err = "pixel data ends early (truncated file)";
        return false;
    }
    img.width = w;
    img.height = h;
    img.channels = ch;
    img.pixels.assign(d.begin() + p, d.begin() + p + need);
    return true;
}

bool read_png(const std::vector<uint8_t>& d, Image& img, std::string& err) {
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, d.data(), d.size())) {
        err = std::string("PNG: ") + pi.message;
        return false;
    }
    const bool gray = (pi.format & PNG_FORMAT_FLAG_COLOR) == 0;
    pi.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (pi.width > 65535 || pi.height > 65535 || uint64_t(pi.width) * pi.height > (uint64_t(1) << 27)) {
        png_image_free(&pi);
        err = "PNG dimensions too large";
        return false;
    }
    img.width = int(pi.width);
    img.height = int(pi.height);
    img.channels = gray ? 1 : 3;
    img.pixels.resize(PNG_IMAGE_SIZE(pi));
    // Transparency is composed onto black (the background is left to libpng).
    if (!png_image_finish_read(&pi, nullptr, img.pixels.data(), 0, nullptr)) {
        err = std::string("PNG: ") + pi.message;
        png_image_free(&pi);
        return false;
    }
    return true;
}

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        err = std::strerror(errno);
        return false;
    }
    data.clear();
    long size = -1;
    if (std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
    std::rewind(fp);
    if (size > 0x7FFFFFFFL) {
        std::fclose(fp);
        err = "file too large";
        return false;
    }
    if (size > 0) data.reserve(size_t(size));
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        data.insert(data.end(), buf, buf + n);
        if (data.size() > 0x7FFFFFFFu) {
            std::fclose(fp);
            err = "file too large";
            return false;
        }
    }
    const bool bad = std::ferror(fp);
    std::fclose(fp);
    if (bad) {
        err = "read error";
        return false;
    }
    return true;
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, std::string& err) {
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    FILE* fp = std::fopen(tmp.c_str(), "wb");
    if (!fp) {
        err = std::string("cannot create output: ") + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), fp) == data.size();
    const bool closed = std::fclose(fp) == 0;
    if (!ok || !closed) {
        std::remove(tmp.c_str());
        err = "write error";
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        err = std::string("cannot rename output: ") + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool read_image(const std::string& path, Image& img, std::string& err) {
    std::vector<uint8_t> d;
    if (!read_file(path, d, err)) return false;
    if (d.size() >= 8 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return read_png(d, img, err);
    if (d.size() >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '6' || d[1] == '7'))
        return read_pnm(d, img, err);
    err = "not a PPM, PGM, PAM or PNG file";
    return false;
}

bool encode_image_file(const std::string& path, const Image& img, std::vector<uint8_t>& out,
                       std::string& err) {
    Image tmp;
    const Image* src = &img;
    if (ends_with(path, ".png")) {
        if (img.channels == 4) {  // CMYK: shown as RGB
            tmp.width = img.width;
            tmp.height = img.height;
            tmp.channels = 3;
            tmp.pixels.resize(size_t(img.width) * img.height * 3);
            for (size_t i = 0; i < size_t(img.width) * img.height; ++i)
                for (int k = 0; k < 3; ++k)
                    tmp.pixels[i * 3 + k] = static_cast<uint8_t>(
                        (255 - img.pixels[i * 4 + k]) * (255 - img.pixels[i * 4 + 3]) / 255);
            src = &tmp;
        }
        png_image pi;
        std::memset(&pi, 0, sizeof pi);
        pi.version = PNG_IMAGE_VERSION;
        pi.width = uint32_t(src->width);
        pi.height = uint32_t(src->height);
        pi.format = src->channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        if (!png_image_write_to_memory(&pi, nullptr, &size, 0, src->pixels.data(), 0, nullptr)) {
            err = std::string("PNG: ") + pi.message;
            return false;
        }
        out.resize(size);
        if (!png_image_write_to_memory(&pi, out.data(), &size, 0, src->pixels.data(), 0, nullptr)) {
            err = std::string("PNG: ") + pi.message;
            return false;
        }
        out.resize(size);
        return true;
    }
    std::string header;
    if (img.channels == 4 || ends_with(path, ".pam")) {
        const char* tuple = img.channels == 1 ? "GRAYSCALE" : img.channels == 3 ? "RGB" : "CMYK";
        header = "P7\nWIDTH " + std::to_string(img.width) + "\nHEIGHT " + std::to_string(img.height) +
                 "\nDEPTH " + std::to_string(img.channels) + "\nMAXVAL 255\nTUPLTYPE " + tuple +
                 "\nENDHDR\n";
    } else {
        header = std::string(img.channels == 1 ? "P5\n" : "P6\n") + std::to_string(img.width) + " " +
                 std::to_string(img.height) + "\n255\n";
    }
    out.assign(header.begin(), header.end());
    out.insert(out.end(), img.pixels.begin(), img.pixels.end());
    return true;
}

}  // namespace vktc
