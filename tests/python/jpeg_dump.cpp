// libjpeg as the peer of the Python tests: dumps what libjpeg itself reads
// from a JPEG file, so that the tests compare the binding with it.
//
//   vkt_py_jpeg_peer coef IN.jpg OUT   OUT.txt: "width height components
//       jpeg_color_space warnings", then per component "id h v tq
//       blocksWide blocksHigh", then per table slot "defined q0 .. q63"
//       (natural order); OUT.bin: every component's blocks, row by row,
//       64 int16 each (natural order, native byte order).
// Exit status 0, or 1 with libjpeg's message on stderr.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int warnings = 0;
};

void on_error(j_common_ptr cinfo) {
    char msg[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, msg);
    std::fprintf(stderr, "libjpeg: %s\n", msg);
    std::longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level < 0) reinterpret_cast<ErrorMgr*>(cinfo->err)->warnings++;
}

int dump_coefficients(const char* in, const std::string& out) {
    FILE* f = std::fopen(in, "rb");
    if (!f) {
        std::perror(in);
        return 1;
    }
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    FILE* bin = std::fopen((out + ".bin").c_str(), "wb");
    FILE* txt = std::fopen((out + ".txt").c_str(), "w");
    if (!bin || !txt) {
        std::perror(out.c_str());
        return 1;
    }
    for (int c = 0; c < cinfo.num_components; ++c) {
        jpeg_component_info* comp = &cinfo.comp_info[c];
        for (JDIMENSION by = 0; by < comp->height_in_blocks; ++by) {
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], by, 1, FALSE);
            for (JDIMENSION bx = 0; bx < comp->width_in_blocks; ++bx) {
                short blk[64];
                for (int k = 0; k < 64; ++k) blk[k] = row[0][bx][k];
                std::fwrite(blk, sizeof blk, 1, bin);
            }
        }
    }
    std::fprintf(txt, "%u %u %d %d %d\n", cinfo.image_width, cinfo.image_height, cinfo.num_components,
                 static_cast<int>(cinfo.jpeg_color_space), err.warnings);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info* comp = &cinfo.comp_info[c];
        std::fprintf(txt, "%d %d %d %d %u %u\n", comp->component_id, comp->h_samp_factor,
                     comp->v_samp_factor, comp->quant_tbl_no, comp->width_in_blocks, comp->height_in_blocks);
    }
    for (int t = 0; t < 4; ++t) {
        const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[t];
        std::fprintf(txt, "%d", q ? 1 : 0);
        for (int k = 0; k < 64; ++k) std::fprintf(txt, " %u", q ? q->quantval[k] : 0u);
        std::fprintf(txt, "\n");
    }
    jpeg_finish_decompress(&cinfo);
    std::fprintf(txt, "%d\n", err.warnings);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    std::fclose(bin);
    std::fclose(txt);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "coef") return dump_coefficients(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s coef IN.jpg OUT\n", argv[0]);
    return 2;
}
