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

// A generated test picture: smooth colour fields, edges and a little noise.
vktc::Image make_image(int w, int h, int channels, uint32_t seed);

// A fresh temporary directory for one test program, removed at exit.
const std::string& temp_dir();
bool write_ppm(const std::string& path, const vktc::Image& img);
int run(const std::string& cmd);  // exit status of a shell command
std::vector<uint8_t> slurp(const std::string& path);

}  // namespace peer

// While some library family has not landed, the codec cannot run: skip with
// the list of what is missing rather than fail.
#define VKT_REQUIRE_COMPLETE_LIBRARY()                                                        \
    do {                                                                                      \
        if (std::string(vktc::missing_functions()).find_first_not_of(' ') != std::string::npos) \
            GTEST_SKIP() << "library functions not available yet:" << vktc::missing_functions(); \
    } while (0)

// Skips a test whose library functions have not landed yet.
#define VKT_REQUIRE_FUNCTIONS(...)                                                    \
    do {                                                                              \
        for (const char* name_ : {__VA_ARGS__})                                       \
            if (!vktc::have_function(name_)) GTEST_SKIP() << name_ << " not available yet"; \
    } while (0)

#endif
