// Whole-image files for the codec tests (the internal C++ layer's Image),
// thin wrappers over the tool's own strip readers and writers (image_io), so
// that each file format is parsed and written in one place only. What these
// add is the tests' choice of file type and the CMYK preview for PNG.
#include <unistd.h>

#include <cstdio>

#include "codec.h"
#include "image_io.h"

namespace vktc {

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err) {
    return vkttool::read_file(path, data, err);
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, std::string& err) {
    vkttool::OutputFile out;
    if (!out.open(path, err)) return false;
    if (!out.write(data.data(), data.size())) {
        err = "write error";
        return false;
    }
    return out.commit(err);
}

// Any 8-bit PPM, PGM, PAM or PNG the tool reads; 4 channels are CMYK.
bool read_image(const std::string& path, Image& img, std::string& err) {
    vkttool::Picture pic;
    if (!vkttool::read_picture(path, pic, err)) return false;
    img.width = pic.width;
    img.height = pic.height;
    img.channels = pic.channels;
    img.pixels = std::move(pic.pixels);
    return true;
}

// The bytes of `img` as the file `path` names: PNG for .png (CMYK shown as
// RGB, c = (255 - C) * (255 - K) / 255), PAM for .pam or any CMYK picture,
// otherwise PGM for gray and PPM for RGB whatever the extension.
bool encode_image_file(const std::string& path, const Image& img, std::vector<uint8_t>& out,
                       std::string& err) {
    vkttool::ImageType type;
    if (!vkttool::image_type_for(path, type)) type = vkttool::ImageType::PPM;
    const uint8_t* pixels = img.pixels.data();
    int channels = img.channels;
    std::vector<uint8_t> shown;
    if (type == vkttool::ImageType::PNG) {
        if (channels == 4) {
            const size_t n = size_t(img.width) * img.height;
            shown.resize(n * 3);
            for (size_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k)
                    shown[i * 3 + k] = static_cast<uint8_t>((255 - img.pixels[i * 4 + k]) *
                                                            (255 - img.pixels[i * 4 + 3]) / 255);
            pixels = shown.data();
            channels = 3;
        }
    } else if (channels == 4 || type == vkttool::ImageType::PAM) {
        type = vkttool::ImageType::PAM;
    } else {
        type = channels == 1 ? vkttool::ImageType::PGM : vkttool::ImageType::PPM;
    }
    // The writer works on files: write beside the target, take the bytes back.
    const std::string tmp = path + ".enc" + std::to_string(getpid());
    vkttool::ImageWriter w;
    const bool ok = w.create(tmp, type, img.width, img.height, channels, nullptr, 0, err) &&
                    w.write_rows(pixels, size_t(img.width) * channels, img.height, err) && w.finish(err) &&
                    vkttool::read_file(tmp, out, err);
    std::remove(tmp.c_str());
    return ok;
}

}  // namespace vktc
