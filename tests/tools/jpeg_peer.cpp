/*
 * Reads JPEG data held in memory through libjpeg, either as quantized coefficients or as decoded
 * pixels, and supplies tests with repeatable pictures, ICC profiles, scratch files and shell
 * commands. Both JPEG readers follow one path: install the error hooks, set the jump point, then
 * create, read, finish and destroy the decompressor. A fatal libjpeg error jumps back to that
 * point and becomes a false return with a message. Generated data depends only on the arguments,
 * so a failing case can be repeated.
 */
#include "jpeg_peer.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace peer {
namespace {

struct ErrorMgr {
    // Must stay the first member: libjpeg hands back a pointer to this part, and the hooks cast it
    // to the whole ErrorMgr.
    jpeg_error_mgr pub;
    jmp_buf jump;
    int warnings = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

void on_error(j_common_ptr c) {
    ErrorMgr* e = reinterpret_cast<ErrorMgr*>(c->err);
    (*c->err->format_message)(c, e->message);
    // libjpeg requires error_exit not to return, and its default ends the process; the jump lets
    // the test report the failure instead.
    longjmp(e->jump, 1);
}

void on_message(j_common_ptr c, int level) {
    // Negative levels are corrupt-data warnings, the others trace output. Only the first warning's
    // text is kept, while all are counted.
    if (level < 0) {
        ErrorMgr* e = reinterpret_cast<ErrorMgr*>(c->err);
        if (e->warnings++ == 0) (*c->err->format_message)(c, e->message);
    }
}

}  // namespace

bool read_coefficients(const std::vector<uint8_t>& jpg, Coefs& out, std::string& err) {
    jpeg_decompress_struct cinfo;
    ErrorMgr em;
    cinfo.err = jpeg_std_error(&em.pub);
    em.pub.error_exit = on_error;
    em.pub.emit_message = on_message;
    if (setjmp(em.jump)) {
        err = em.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    // Reset only once the coefficients are read, so an earlier failure leaves the caller's value
    // unchanged.
    out = Coefs();
    out.width = int(cinfo.image_width);
    out.height = int(cinfo.image_height);
    out.progressive = cinfo.progressive_mode != 0;
    out.colorSpace = cinfo.jpeg_color_space;
    for (int c = 0; c < cinfo.num_components; ++c) {
        jpeg_component_info* ci = &cinfo.comp_info[c];
        Comp k;
        k.id = ci->component_id;
        k.h = ci->h_samp_factor;
        k.v = ci->v_samp_factor;
        k.tq = ci->quant_tbl_no;
        k.blocksWide = int(ci->width_in_blocks);
        k.blocksHigh = int(ci->height_in_blocks);
        // Blocks are stored row by row, 64 values each: with blocksWide 5, block row 1, column 2
        // is block 7 and starts at index 448.
        k.coef.resize(size_t(k.blocksWide) * k.blocksHigh * 64);
        for (int by = 0; by < k.blocksHigh; ++by) {
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                               arrays[c], JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < k.blocksWide; ++bx)
                for (int i = 0; i < 64; ++i)
                    k.coef[(size_t(by) * k.blocksWide + bx) * 64 + i] = static_cast<int16_t>(row[0][bx][i]);
        }
        if (ci->quant_table)
            for (int i = 0; i < 64; ++i) out.qt[k.tq][i] = ci->quant_table->quantval[i];
        out.comps.push_back(std::move(k));
    }
    out.warnings = em.warnings;
    // A true return can still carry text in err, namely the first warning.
    if (em.warnings) err = em.message;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Warnings do not fail the decode and are not reported here, unlike in read_coefficients.
bool decode_pixels(const std::vector<uint8_t>& jpg, vktc::Image& out, std::string& err) {
    jpeg_decompress_struct cinfo;
    ErrorMgr em;
    cinfo.err = jpeg_std_error(&em.pub);
    em.pub.error_exit = on_error;
    em.pub.emit_message = on_message;
    if (setjmp(em.jump)) {
        err = em.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Decoding options belong between these two calls: jpeg_read_header sets defaults and
    // jpeg_start_decompress acts on them.
    cinfo.dct_method = JDCT_ISLOW;
    if (cinfo.jpeg_color_space == JCS_YCCK || cinfo.jpeg_color_space == JCS_CMYK) cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.channels = cinfo.output_components;
    out.pixels.resize(size_t(out.width) * out.height * out.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the target is recomputed each time;
        // rows are packed without padding.
        JSAMPROW row = &out.pixels[size_t(cinfo.output_scanline) * out.width * out.channels];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

vktc::Image make_image(int w, int h, int channels, uint32_t seed) {
    vktc::Image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.pixels.resize(size_t(w) * h * channels);
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                s = s * 1664525u + 1013904223u;
                double v = 128 + 90 * std::sin(0.11 * x * (c + 1) + 0.07 * y + seed) +
                           30 * std::cos(0.05 * (x - y) * (c + 2));
                if ((x / 13 + y / 11 + c) % 5 == 0) v = 255 - v * 0.5;  // edges
                v += double(int(s >> 27)) - 16;                          // noise, -16..15
                // The waves stay within 8..248 and the inverted patches within 131..251, so noise
                // can reach -8 or 266 and needs clamping before the cast.
                img.pixels[(size_t(y) * w + x) * channels + c] =
                    static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return img;
}

const std::string& temp_dir() {
    static std::string dir = [] {
        // mkdtemp rewrites the X characters in place, hence a writable array.
        char tmpl[] = "/tmp/vkt_tools_test_XXXXXX";
        const char* d = mkdtemp(tmpl);
        std::string s = d ? d : "/tmp";
        // Finished before atexit is called, so it is destroyed after the handler runs; dir is
        // completed later and would already be gone.
        static std::string keep = s;
        atexit([] { std::system(("rm -rf '" + keep + "'").c_str()); });
        return s;
    }();
    return dir;
}

// The path's extension and the channel count choose the format, so a .png path yields PNG. The
// error text is dropped.
bool write_ppm(const std::string& path, const vktc::Image& img) {
    std::vector<uint8_t> data;
    std::string err;
    return vktc::encode_image_file(path, img, data, err) && vktc::write_file_atomic(path, data, err);
}

int run(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    // -1 covers both a shell that could not be started and one ended by a signal.
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> test_icc_profile(bool gray, size_t tagBytes) {
    // 128 header bytes, a 4-byte tag count and one 12-byte tag entry precede the tag data.
    const size_t size = 144 + tagBytes;
    std::vector<uint8_t> icc(size, 0);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) icc[at + k] = uint8_t(v >> (24 - 8 * k));
    };
    be32(0, uint32_t(size));
    icc[8] = 4;  // version 4.0
    std::memcpy(&icc[12], "mntr", 4);
    std::memcpy(&icc[16], gray ? "GRAY" : "RGB ", 4);
    std::memcpy(&icc[20], "XYZ ", 4);
    std::memcpy(&icc[36], "acsp", 4);
    // 0xF6D6 / 65536 is about 0.9642, the X value; Y is exactly 1.
    be32(68, 0x0000F6D6);  // D50 illuminant, s15Fixed16
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    be32(128, 1);  // one tag
    std::memcpy(&icc[132], "vktT", 4);
    be32(136, 144);
    be32(140, uint32_t(tagBytes));
    uint32_t seed = gray ? 7 : 3;
    for (size_t i = 144; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the lowest bits of such a generator repeat after short
        // periods.
        icc[i] = uint8_t(seed >> 16);
    }
    return icc;
}

}  // namespace peer
