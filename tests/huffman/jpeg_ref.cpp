/*
 * Turns JPEG bytes into structures that tests can index, and runs outside tools to make those
 * bytes. One path walks the markers and fills a File, whose methods then map an MCU number to
 * block positions. A second path has libjpeg decode the same bytes to coefficient blocks, stored
 * row by row with widthInBlocks as the stride. The paths share no state, but the File methods
 * divide by mcusX or widthInBlocks, so they need a File that a successful parse has filled.
 */
#include "huffman/jpeg_ref.h"

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <jpeglib.h>

namespace jpeg_ref {

namespace {

// Big-endian, so bytes 0x01 0x2C give 300. The caller must make sure that p + 1 is inside the
// data.
int be16(const std::vector<uint8_t>& d, size_t p) { return (d[p] << 8) | d[p + 1]; }

}  // namespace

// A scan of one component is not interleaved: its MCU is a single block and padding blocks are not
// coded. With 17x17 pixels and 2x2 sampling, an interleaved scan has 2 * 2 = 4 MCUs, while a scan
// of the 2x2 component alone has 3 * 3 = 9.
int File::scanMcus(const Scan& s) const {
    if (s.comps.size() > 1) return mcusX * mcusY;
    const Component& c = comps[static_cast<size_t>(s.comps[0].index)];
    return c.widthInBlocks * c.heightInBlocks;
}

int File::scanBlocksPerMcu(const Scan& s, size_t j) const {
    if (s.comps.size() > 1) {
        const Component& c = comps[static_cast<size_t>(s.comps[j].index)];
        return c.h * c.v;
    }
    return 1;
}

// In an interleaved scan the blocks of an MCU run row by row inside an h x v tile. With mcusX = 4,
// h = v = 2, m = 5 and b = 3, the tile starts at (2, 2) and the block is (3, 3). Such positions
// can lie past widthInBlocks or heightInBlocks, so storage must be sized with storeW and storeH.
void File::scanBlock(const Scan& s, int m, size_t j, int b, int& row, int& col) const {
    const Component& c = comps[static_cast<size_t>(s.comps[j].index)];
    if (s.comps.size() > 1) {
        row = (m / mcusX) * c.v + b / c.h;
        col = (m % mcusX) * c.h + b % c.h;
    } else {
        row = m / c.widthInBlocks;
        col = m % c.widthInBlocks;
    }
}

bool parse(const std::vector<uint8_t>& d, File& f, std::string& err) {
    f = File();
    // Tables and the restart interval stay in force until a later segment redefines them. Each
    // scan therefore takes its own copy, which a later DHT for the same slot cannot change.
    HuffTable dc[4], ac[4];
    int restart = 0;
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        err = "no SOI";
        return false;
    }
    size_t p = 2;
    bool haveFrame = false;
    for (;;) {
        // Next marker; 0xFF fill bytes may precede it.
        if (p + 1 >= d.size() || d[p] != 0xFF) {
            err = "expected a marker at " + std::to_string(p);
            return false;
        }
        while (p + 1 < d.size() && d[p + 1] == 0xFF) ++p;
        const int m = d[p + 1];
        p += 2;
        if (m == 0xD9) return haveFrame;  // EOI
        if (p + 2 > d.size()) {
            err = "truncated segment";
            return false;
        }
        // The length counts its own two bytes, hence the minimum of 2, and p + len is where the
        // next marker should start.
        const size_t len = static_cast<size_t>(be16(d, p));
        if (len < 2 || p + len > d.size()) {
            err = "bad segment length";
            return false;
        }
        const size_t end = p + len;
        size_t q = p + 2;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (d[q] != 8) {
                err = "only 8-bit samples";
                return false;
            }
            f.progressive = m == 0xC2;
            f.height = be16(d, q + 1);
            f.width = be16(d, q + 3);
            const int n = d[q + 5];
            q += 6;
            for (int i = 0; i < n; ++i, q += 3) {
                Component c;
                c.id = d[q];
                c.h = d[q + 1] >> 4;
                c.v = d[q + 1] & 15;
                c.tq = d[q + 2];
                f.hmax = std::max(f.hmax, c.h);
                f.vmax = std::max(f.vmax, c.v);
                f.comps.push_back(c);
            }
            // This needs the final hmax and vmax, so it cannot be merged into the loop that reads
            // the components. The division rounds up: at width 17 and hmax 2, h = 2 gives 49 / 16
            // = 3 blocks and h = 1 gives 32 / 16 = 2.
            for (auto& c : f.comps) {
                c.widthInBlocks = (f.width * c.h + 8 * f.hmax - 1) / (8 * f.hmax);
                c.heightInBlocks = (f.height * c.v + 8 * f.vmax - 1) / (8 * f.vmax);
            }
            f.mcusX = (f.width + 8 * f.hmax - 1) / (8 * f.hmax);
            f.mcusY = (f.height + 8 * f.vmax - 1) / (8 * f.vmax);
            haveFrame = true;
        } else if ((m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) {
            // 0xC4, 0xC8 and 0xCC sit in the same marker range but are not frame headers, so they
            // do not end up here.
            err = "unsupported frame type";
            return false;
        } else if (m == 0xC4) {
            // One DHT segment may carry several tables back to back.
            while (q < end) {
                const int tc = d[q] >> 4, th = d[q] & 15;
                if (th > 3 || tc > 1) {
                    err = "bad DHT";
                    return false;
                }
                HuffTable& t = tc ? ac[th] : dc[th];
                t = HuffTable();
                t.present = true;
                size_t total = 0;
                // Stores each count and adds it to the total, which is the number of symbol values
                // that follow the 16 counts.
                for (int i = 0; i < 16; ++i) total += t.bits[i] = d[q + 1 + static_cast<size_t>(i)];
                q += 17;
                if (q + total > end) {
                    err = "bad DHT length";
                    return false;
                }
                t.vals.assign(d.begin() + static_cast<long>(q), d.begin() + static_cast<long>(q + total));
                q += total;
            }
        } else if (m == 0xDD) {
            restart = be16(d, q);
        } else if (m == 0xDA) {
            if (!haveFrame) {
                err = "SOS before SOF";
                return false;
            }
            Scan s;
            const int n = d[q++];
            for (int i = 0; i < n; ++i, q += 2) {
                ScanComponent sc;
                sc.index = -1;
                for (size_t c = 0; c < f.comps.size(); ++c)
                    if (f.comps[c].id == d[q]) sc.index = static_cast<int>(c);
                if (sc.index < 0) {
                    err = "scan names an unknown component";
                    return false;
                }
                sc.td = d[q + 1] >> 4;
                sc.ta = d[q + 1] & 15;
                s.comps.push_back(sc);
            }
            s.Ss = d[q];
            s.Se = d[q + 1];
            s.Ah = d[q + 2] >> 4;
            s.Al = d[q + 2] & 15;
            s.restartInterval = restart;
            for (int i = 0; i < 4; ++i) {
                s.dc[i] = dc[i];
                s.ac[i] = ac[i];
            }
            // Offsets in a Scan are absolute positions in the input, not relative to the scan.
            s.dataStart = end;
            // The entropy-coded data runs to the first marker that is not a
            // stuffed 0xFF 0x00 or an RSTn.
            size_t e = end;
            for (;;) {
                if (e + 1 >= d.size()) {
                    err = "scan data runs to the end of the file";
                    return false;
                }
                // For a stuffed pair this steps onto the 0x00, which the next round passes as an
                // ordinary byte.
                if (d[e] != 0xFF || d[e + 1] == 0x00) {
                    ++e;
                    continue;
                }
                // Advances by one only, because the second 0xFF may itself begin the marker: in FF
                // FF D9 the data ends at the second FF.
                if (d[e + 1] == 0xFF) {  // fill byte
                    ++e;
                    continue;
                }
                if (d[e + 1] >= 0xD0 && d[e + 1] <= 0xD7) {
                    s.rst.push_back(e);
                    s.rstCode.push_back(d[e + 1]);
                    e += 2;
                    continue;
                }
                break;
            }
            s.dataEnd = e;
            s.endMarker = d[e + 1];
            f.scans.push_back(s);
            // Resumes at the marker that ended the data. Going on from the end of the SOS header
            // would land in entropy-coded bytes.
            p = e;
            continue;
        }
        p = end;
    }
}

namespace {

// pub must stay the first member, since error_exit casts the jpeg_error_mgr pointer back to
// ErrorMgr.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return, and its default one exits the process. The
// jump hands control back to read_coefficients with the text already saved.
void error_exit(j_common_ptr cinfo) {
    ErrorMgr* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

// Drops warnings and trace output, so only errors that reach error_exit make the read fail.
void quiet(j_common_ptr, int) {}

}  // namespace

bool read_coefficients(const std::vector<uint8_t>& jpeg, std::vector<std::vector<int16_t>>& coefs,
                       std::string& err) {
    jpeg_decompress_struct cinfo;
    ErrorMgr jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = error_exit;
    jerr.pub.emit_message = quiet;
    coefs.clear();
    // Errors raised by the libjpeg calls below arrive here as a second, non-zero return from
    // setjmp.
    if (setjmp(jerr.jump)) {
        err = jerr.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The arrays belong to cinfo's memory pools, so the blocks must be copied out before the
    // finish and destroy calls.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info* comp = &cinfo.comp_info[c];
        const int bw = static_cast<int>(comp->width_in_blocks);
        const int bh = static_cast<int>(comp->height_in_blocks);
        std::vector<int16_t> out(static_cast<size_t>(bw) * static_cast<size_t>(bh) * 64);
        for (int r = 0; r < bh; ++r) {
            // Asks for one block row at a time, read-only (FALSE). The pointer is used only until
            // the next request.
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], static_cast<JDIMENSION>(r), 1, FALSE);
            for (int b = 0; b < bw; ++b)
                for (int i = 0; i < 64; ++i)
                    out[(static_cast<size_t>(r) * static_cast<size_t>(bw) + static_cast<size_t>(b)) * 64 +
                        static_cast<size_t>(i)] = rows[0][b][i];
        }
        coefs.push_back(std::move(out));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Takes raw generator output with a modulus instead of a standard distribution, whose results may
// differ between libraries, so a seed gives the same picture everywhere.
std::vector<uint8_t> make_pnm(int width, int height, bool gray, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string head =
        std::string(gray ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    const int ch = gray ? 1 : 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < ch; ++c) {
                int v = (x * (3 + c) + y * (5 - c)) % 256;                  // gradients
                if (((x / 13) + (y / 11) + c) % 3 == 0) v = 255 - v;         // hard edges
                // The cast comes before the subtraction to keep it signed: 0..120 becomes -60..60.
                // The sum can leave the byte range, so 255 + 60 = 315 is clamped to 255 below.
                if ((x / 7 + y / 5) % 4 == 1) v += static_cast<int>(rng() % 121) - 60;  // noise
                out.push_back(static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
            }
    return out;
}

namespace {

bool write_bytes(const std::string& path, const void* data, size_t n) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    const bool ok = std::fwrite(data, 1, n, fp) == n;
    // Closes the file even after a short write, and counts a failed close as failure because
    // buffered data may only be written then.
    return std::fclose(fp) == 0 && ok;
}

}  // namespace

std::vector<uint8_t> run_tool(const std::string& tool, const std::string& args,
                              const std::vector<uint8_t>& input, std::string& err,
                              const std::vector<std::pair<std::string, std::string>>& extraFiles) {
    // mkdtemp replaces the X's in place, so this must be a writable array, and dir points into it.
    char dirTemplate[] = "/tmp/vkt_jpeg_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    std::vector<uint8_t> out;
    if (!dir) {
        err = "mkdtemp failed";
        return out;
    }
    const std::string d = dir;
    std::vector<std::string> made;
    std::string a = args;
    for (const auto& f : extraFiles) {
        const std::string path = d + "/" + f.first;
        write_bytes(path, f.second.data(), f.second.size());
        made.push_back(path);
        const std::string key = "@" + f.first + "@";
        // Replaces every occurrence. It ends because the inserted path does not contain the @name@
        // key.
        for (size_t at; (at = a.find(key)) != std::string::npos;) a.replace(at, key.size(), path);
    }
    const std::string in = d + "/in", outPath = d + "/out.jpg";
    made.push_back(in);
    made.push_back(outPath);
    if (!write_bytes(in, input.data(), input.size())) {
        err = "cannot write " + in;
    } else {
        // The shell splits args into words, and the tool's error messages go to standard output.
        const std::string cmd = tool + " " + a + " -outfile " + outPath + " " + in + " 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            err = "failed: " + cmd;
        } else {
            std::ifstream is(outPath, std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
            // A missing output file also reads as empty, so a tool that exits with 0 but writes
            // nothing is still reported.
            if (out.empty()) err = "no output from: " + cmd;
        }
    }
    // Runs after success and failure alike, and before rmdir, which only removes an empty
    // directory. The output file may not exist if the tool failed, and the result of remove is
    // ignored.
    for (const auto& m : made) std::remove(m.c_str());
    rmdir(dir);
    return out;
}

}  // namespace jpeg_ref
