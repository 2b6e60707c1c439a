// libjpeg-turbo as a peer for the codec tests: its coefficient reader, its
// command-line programs, and generated test images.
#ifndef VKT_TESTS_TOOLS_JPEG_PEER_H
#define VKT_TESTS_TOOLS_JPEG_PEER_H

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"

namespace peer {

struct Comp {
    int id = 0, h = 0, v = 0, tq = 0;
    int blocksWide = 0, blocksHigh = 0;
    std::vector<int16_t> coef;  // blocksWide * blocksHigh blocks, natural order
};

struct Coefs {
    int width = 0, height = 0;
    bool progressive = false;
    int colorSpace = 0;          // libjpeg's J_COLOR_SPACE of the file
    int warnings = 0;            // libjpeg warnings while reading
    std::vector<Comp> comps;
    uint16_t qt[4][64] = {};     // natural order
};

// jpeg_read_coefficients on a file in memory; false (with libjpeg's message)
// if libjpeg rejects it.
bool read_coefficients(const std::vector<uint8_t>& jpg, Coefs& out, std::string& err);

// Full decoding by libjpeg with the accurate integer IDCT (as djpeg -dct
// int); CMYK and YCCK files come out as CMYK.
bool decode_pixels(const std::vector<uint8_t>& jpg, vktc::Image& out, std::string& err);

// A generated test picture: smooth colour fields, edges and a little noise.
vktc::Image make_image(int w, int h, int channels, uint32_t seed);

// A fresh temporary directory for one test program, removed at exit.
const std::string& temp_dir();
bool write_ppm(const std::string& path, const vktc::Image& img);
int run(const std::string& cmd);
// A well-formed ICC display profile (header, one private tag of `tagBytes`
// pseudo-random bytes, so that it does not compress to almost nothing),
// for RGB or gray pictures.
std::vector<uint8_t> test_icc_profile(bool gray, size_t tagBytes = 300);  // exit status of a shell command
std::vector<uint8_t> slurp(const std::string& path);

}  // namespace peer

#endif
