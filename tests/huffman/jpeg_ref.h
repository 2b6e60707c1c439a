// Test helper for real JPEG files: writes them with libjpeg-turbo's command
// line tools, walks their markers (frame, tables, scans, restart markers)
// and reads their quantized coefficients through libjpeg's
// jpeg_read_coefficients, to compare against the block decoders or feed the
// encoders.
#ifndef VKT_TESTS_HUFFMAN_JPEG_REF_H
#define VKT_TESTS_HUFFMAN_JPEG_REF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jpeg_ref {

struct HuffTable {
    bool present = false;
    uint8_t bits[16] = {};
    std::vector<uint8_t> vals;
};

struct Component {
    int id = 0, h = 1, v = 1, tq = 0;
    int widthInBlocks = 0, heightInBlocks = 0;  // blocks that carry image data
};

struct ScanComponent {
    int index = 0;  // into File::comps
    int td = 0, ta = 0;
};

struct Scan {
    std::vector<ScanComponent> comps;
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
    int restartInterval = 0;    // in MCUs, 0 = none
    HuffTable dc[4], ac[4];     // the tables in force for this scan
    size_t dataStart = 0;       // first byte of the entropy-coded data
    size_t dataEnd = 0;         // offset of the 0xFF of the marker that ends it
    std::vector<size_t> rst;    // offsets of the 0xFF of each RSTn inside it
    std::vector<int> rstCode;   // the second byte of each
    int endMarker = 0;          // second byte of the marker at dataEnd
};

struct File {
    int width = 0, height = 0;
    bool progressive = false;
    int hmax = 1, vmax = 1;
    int mcusX = 0, mcusY = 0;   // MCUs of an interleaved scan
    std::vector<Component> comps;
    std::vector<Scan> scans;

    // Blocks of one MCU row/column padding: storage width and height in
    // blocks of component c (covers interleaved and single-component scans).
    int storeW(int c) const { return mcusX * comps[static_cast<size_t>(c)].h; }
    int storeH(int c) const { return mcusY * comps[static_cast<size_t>(c)].v; }
    // MCUs of a scan and the blocks of MCU m, component slot j, as (row, col).
    int scanMcus(const Scan& s) const;
    int scanBlocksPerMcu(const Scan& s, size_t j) const;
    void scanBlock(const Scan& s, int m, size_t j, int b, int& row, int& col) const;
};

// Walks SOI .. EOI. False with a message on anything it does not follow
// (arithmetic coding, lossless, 12-bit, a truncated segment).
bool parse(const std::vector<uint8_t>& jpeg, File& out, std::string& err);

// Quantized coefficients as libjpeg reads them: for each component,
// heightInBlocks x widthInBlocks blocks of 64 values in natural order, row by
// row. False with libjpeg's message on failure.
bool read_coefficients(const std::vector<uint8_t>& jpeg,
                       std::vector<std::vector<int16_t>>& coefs, std::string& err);

// A deterministic test picture (smooth gradients, edges and noise, so that
// coefficients of every size occur), as binary PPM (P6) or PGM (P5).
std::vector<uint8_t> make_pnm(int width, int height, bool gray, uint32_t seed);

// Runs `tool args -outfile <tmp> <input file>` (tool: "cjpeg" or "jpegtran";
// the input is written to a temporary file) and returns the output bytes.
// Empty on failure, with the command in err. extraFiles are written to the
// temporary directory first and named in args as @name@ (e.g. a scan
// script: "-scans @scans.txt@").
std::vector<uint8_t> run_tool(const std::string& tool, const std::string& args,
                              const std::vector<uint8_t>& input, std::string& err,
                              const std::vector<std::pair<std::string, std::string>>& extraFiles = {});

}  // namespace jpeg_ref

#endif
