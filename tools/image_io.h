// Image files of the vkt tool, read and written in strips of rows so that no
// whole picture is ever held: PPM (P6), PGM (P5), PAM (P7: GRAYSCALE, RGB,
// CMYK, and the same with _ALPHA on input) and PNG through libpng, row by
// row. Output goes to a temporary name in the destination's directory and is
// renamed only when complete.
#ifndef VKT_TOOLS_IMAGE_IO_H
#define VKT_TOOLS_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vkttool {

// A whole 8-bit picture (used only by the small commands: dwt and demo),
// channels interleaved: 1 gray, 3 RGB, 4 CMYK (0 = no ink, 255 = full ink).
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

// The kinds of image file the tool writes, chosen by the file name's
// extension (case ignored).
enum class ImageType { PPM, PGM, PAM, PNG };

// The type written under `path` (.ppm, .pgm, .pam, .png); false for any
// other extension.
bool image_type_for(const std::string& path, ImageType& type);
// True if `path` ends in .jpg, .jpeg, .jpe or .jfif (case ignored).
bool is_jpeg_name(const std::string& path);
// The lower-case extension of a file name, with its dot ("" if none).
std::string extension_of(const std::string& path);
// The name without directories and without the last extension.
std::string stem_of(const std::string& path);

// A file written under a temporary name in the same directory (the final
// name plus ".tmp<pid>.<n>") and renamed to its final name by commit().
// Destroying it before commit() removes the temporary file. Writes are
// buffered in 64 KiB; larger writes (whole strips) go straight to the file.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    bool open(const std::string& path, std::string& err);
    bool write(const void* data, size_t size);
    // Flushes, closes and renames. On failure the temporary file is removed.
    bool commit(std::string& err);
    void abandon();
    FILE* stream() { return fp_; }
    const std::string& path() const { return path_; }
    bool failed() const { return failed_; }

private:
    FILE* fp_ = nullptr;
    std::string path_, tmp_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

// Reads a PPM, PGM, PAM or PNG file (recognised by its content, not its
// name) strip by strip. Samples come out as 8 bits: maxval other than 255
// and 16-bit PNG samples are scaled (v * 255 / maxval, rounded to nearest);
// alpha is composed onto black (c * a / 255, rounded); palettes and gray
// depths below 8 are expanded. An interlaced PNG is read whole (the format
// gives no row before the last pass).
class ImageReader {
public:
    ImageReader();
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // The most memory a picture held whole may take (an interlaced PNG);
    // set before open(). Default 2 GiB.
    void set_memory_limit(int64_t bytes) { memoryLimit_ = bytes; }
    bool open(const std::string& path, std::string& err);
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }  // 1 gray, 3 RGB, 4 CMYK
    // The embedded ICC profile (PNG iCCP), empty if none.
    const std::vector<uint8_t>& icc() const { return icc_; }
    // Size of the file in bytes.
    uint64_t file_size() const { return fileSize_; }
    // The next `count` rows, width * channels bytes each, `pitch` apart.
    bool read_rows(uint8_t* dst, size_t pitch, int count, std::string& err);

private:
    struct Png;
    bool open_pnm(int kind, std::string& err);
    bool open_png(std::string& err);
    bool read_pnm_rows(uint8_t* dst, size_t pitch, int count, std::string& err);
    bool read_png_rows(uint8_t* dst, size_t pitch, int count, std::string& err);

    FILE* fp_ = nullptr;
    std::unique_ptr<Png> png_;
    int width_ = 0, height_ = 0, channels_ = 0;
    int srcChannels_ = 0;      // samples per pixel in the file (alpha included)
    int maxval_ = 255;
    int bytesPerSample_ = 1;
    bool alpha_ = false;
    int rowsRead_ = 0;
    uint64_t fileSize_ = 0;
    std::vector<uint8_t> icc_;
    std::vector<uint8_t> scratch_;
    std::unique_ptr<uint8_t[]> whole_;  // an interlaced PNG (not zeroed: pages
                                        // are touched only as rows arrive)
    int64_t memoryLimit_ = int64_t(2) << 30;
};

// Writes a PPM, PGM, PAM or PNG file strip by strip. PPM takes RGB rows,
// PGM gray rows, PAM rows of 1, 3 or 4 channels (TUPLTYPE GRAYSCALE, RGB or
// CMYK), PNG gray or RGB rows (zlib level 3, adaptive filters; with an
// iCCP chunk when an ICC profile is given). Headers, exactly:
//   PPM "P6\n<w> <h>\n255\n", PGM "P5\n<w> <h>\n255\n",
//   PAM "P7\nWIDTH <w>\nHEIGHT <h>\nDEPTH <d>\nMAXVAL 255\nTUPLTYPE <t>\nENDHDR\n".
class ImageWriter {
public:
    ImageWriter();
    ~ImageWriter();
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    bool create(const std::string& path, ImageType type, int width, int height, int channels,
                const uint8_t* icc, size_t iccSize, std::string& err);
    bool write_rows(const uint8_t* rows, size_t pitch, int count, std::string& err);
    // Checks that every row was written, then renames into place.
    bool finish(std::string& err);

private:
    struct Png;
    OutputFile out_;
    std::unique_ptr<Png> png_;
    ImageType type_ = ImageType::PPM;
    int width_ = 0, height_ = 0, channels_ = 0, rows_ = 0;
};

// Whole-picture helpers for the small commands.
bool read_picture(const std::string& path, Picture& pic, std::string& err);
bool write_picture(const std::string& path, const Picture& pic, std::string& err);

// Reads a whole file into memory.
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err);

}  // namespace vkttool

#endif
