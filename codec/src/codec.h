// vkt example codec: the layer a JPEG codec writes around the vkt library --
// marker parsing and writing, MCU scheduling, restart intervals and buffers.
// All signal and entropy work (colour, sampling, DCT, quantization, Huffman,
// wavelet) goes through the library's exported functions.
#ifndef VKT_TOOLS_CODEC_H
#define VKT_TOOLS_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vktc {

// An 8-bit image, channels interleaved: 1 gray, 3 RGB, 4 CMYK (0 = no ink).
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;  // width * height * channels
};

// One component of a frame with its quantized coefficients.
struct Component {
    int id = 0;
    int h = 1, v = 1;            // sampling factors, 1 or 2
    int tq = 0;                  // quantization table slot
    int width = 0, height = 0;   // samples: ceil(image * factor / max factor)
    int blocksWide = 0;          // ceil(width / 8): blocks that carry image data
    int blocksHigh = 0;
    int stride = 0;              // blocks per row of the buffer (padded to whole MCUs)
    int rows = 0;                // block rows of the buffer
    std::vector<int16_t> coef;   // stride * rows blocks of 64, natural order
    int16_t* block(int bx, int by) { return &coef[(static_cast<size_t>(by) * stride + bx) * 64]; }
    const int16_t* block(int bx, int by) const {
        return &coef[(static_cast<size_t>(by) * stride + bx) * 64];
    }
};

// Colour model of the samples in a frame.
enum class ColorModel { Gray, YCbCr, RGB, YCCK, CMYK };

struct Frame {
    int width = 0, height = 0;
    bool progressive = false;
    int hmax = 1, vmax = 1;
    int mcusWide = 0, mcusHigh = 0;
    std::vector<Component> comps;
    uint8_t qtRaw[4][64] = {};   // quantization tables as DQT stores them (zigzag)
    bool qtDefined[4] = {};
    ColorModel color = ColorModel::YCbCr;
    int scans = 0;               // number of scans read or written
};

// Set up a frame's component geometry (sizes, block counts, buffers).
// Returns false with a message for impossible geometry.
bool setup_frame(Frame& f, std::string& err);

// Decoding: parse the file and decode every scan into quantized coefficients.
bool read_jpeg(const uint8_t* data, size_t size, Frame& f, std::string& err);
// Inverse DCT, up-sampling and colour conversion of a decoded frame.
bool frame_to_image(const Frame& f, Image& img, std::string& err);

enum class Sampling { S444, S422, S420 };

struct EncodeOptions {
    int quality = 75;
    bool progressive = false;
    bool optimize = false;       // two-pass optimal tables (always on for progressive)
    bool grayscale = false;      // encode luminance only
    Sampling sampling = Sampling::S420;
    int restartRows = 0;         // restart interval in MCU rows
    int restartMcus = 0;         // restart interval in MCUs (wins over rows)
};

// Encoding: colour conversion, sampling, DCT and quantization into a frame
// (coefficients kept in `f`), then entropy coding into a JFIF (or Adobe
// YCCK for CMYK input) file.
bool encode_jpeg(const Image& img, const EncodeOptions& opt, std::vector<uint8_t>& out, Frame& f,
                 std::string& err);

// Image files: PPM (P6), PGM (P5), PAM (P7: GRAYSCALE, RGB, CMYK) and PNG.
bool read_image(const std::string& path, Image& img, std::string& err);
bool encode_image_file(const std::string& path, const Image& img, std::vector<uint8_t>& out,
                       std::string& err);
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err);
// Writes to a temporary name in the same directory, renames when complete.
bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data,
                       std::string& err);

// PSNR in dB over all channels of two images of equal geometry (99 if equal).
double psnr(const Image& a, const Image& b);

// Wavelet: N-level 2-D reversible 5/3 decomposition of a gray image with
// whole-sample symmetric extension, in place in a Mallat layout.
struct Dwt {
    int width = 0, height = 0, levels = 0;
    std::vector<int32_t> coef;   // width * height
};
bool dwt_forward(const Image& gray, int levels, Dwt& d, std::string& err);
bool dwt_inverse(const Dwt& d, std::vector<int32_t>& samples, std::string& err);
// The subband mosaic as an 8-bit picture: the LL band as it is, detail bands
// as 128 + 4 * coefficient (clamped), so that edges stand out.
Image dwt_mosaic(const Dwt& d);

// Tables shared by both directions.
extern const uint8_t kZigzag[64];        // zigzag position -> natural index
extern const uint8_t kStdLumaQuant[64];  // T.81 K.1, natural order
extern const uint8_t kStdChromaQuant[64];
struct HuffRaw {
    uint8_t bits[16];
    uint8_t vals[256];
    int count() const {
        int n = 0;
        for (int i = 0; i < 16; ++i) n += bits[i];
        return n;
    }
};
extern const HuffRaw kStdDcLuma, kStdAcLuma, kStdDcChroma, kStdAcChroma;

}  // namespace vktc

#endif
