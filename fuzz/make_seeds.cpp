// Writes the seed inputs of the fuzz targets into <dir>/<target>/: decoder
// inputs whose streams the library's own encoders produced (with the T.81
// Annex K tables, restart markers and stuffed bytes), encoder and table
// inputs for every scan kind, and a few inputs per kernel. The layouts match
// what each target's reader takes from its input.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"

namespace {

using vkt_fuzz::kAcBits;
using vkt_fuzz::kAcVals;
using vkt_fuzz::kDcBits;
using vkt_fuzz::kDcVals;
using vkt_fuzz::kZZ;


using Bytes = std::vector<uint8_t>;
std::string g_root;
// The fixed start value makes every run write the same files. With arithmetic modulo 2^32 the low
// bits of this generator repeat after very few steps, so the shift drops the lowest eight and
// callers can use small remainders such as rnd() % 3. One state serves all seeds, so an added or
// removed draw changes every later file.
uint32_t g_rng = 12345;
uint32_t rnd() { g_rng = g_rng * 1103515245u + 12345u; return g_rng >> 8; }

// Only the last directory level is created here, so g_root has to exist already. The result of
// mkdir is not looked at, because on a second run the directory is there; a directory that really
// can't be used shows up as a failed fopen, which ends the program.
void put(const std::string& target, const std::string& name, const Bytes& b) {
    const std::string dir = g_root + "/" + target;
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) { std::perror(path.c_str()); std::exit(1); }
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}
void append(Bytes& b, const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
// Low byte first. The cast to uint16_t before the shift keeps a negative value from being shifted
// with its sign: -2 gives FE, then FF.
void add16(Bytes& b, int16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)); }
void dcTable(Bytes& b) { append(b, kDcBits, 16); append(b, kDcVals, sizeof kDcVals); }
void acTable(Bytes& b) { append(b, kAcBits, 16); append(b, kAcVals, sizeof kAcVals); }

// Blocks with a natural spread of coefficients: larger at low frequencies,
// mostly zero at high ones.
void make_block(int16_t* b, int amp) {
    for (int k = 0; k < 64; ++k) {
        // The bound falls off with the zigzag index k. With amp 600 it goes from 600 at k = 0 to
        // 4800 / 71 = 67 at k = 63, and with amp 40 from 40 to 4. The remainder is cast to int
        // before the subtraction, so values spread over -limit..limit instead of wrapping as
        // unsigned.
        const int limit = amp * 8 / (k + 8);
        b[kZZ[k]] = static_cast<int16_t>(limit ? static_cast<int>(rnd() % (2 * limit + 1)) - limit : 0);
        // Past index 20 about two of three coefficients are cleared, which gives the coders zero
        // runs to deal with.
        if (k > 20 && rnd() % 3) b[kZZ[k]] = 0;
    }
}

// A raw table in DHT layout: 16 counts, then the symbols.
struct Raw {
    Bytes bits, vals;
};
Raw annex_k(bool dc) {
    Raw r;
    r.bits.assign(dc ? kDcBits : kAcBits, (dc ? kDcBits : kAcBits) + 16);
    if (dc) r.vals.assign(kDcVals, kDcVals + sizeof kDcVals);
    else r.vals.assign(kAcVals, kAcVals + sizeof kAcVals);
    return r;
}

// The optimal AC table of a progressive AC scan over these blocks (the
// Annex K AC table has no EOB-run symbols).
Raw optimal_ac(int kind, const std::vector<std::vector<int16_t>>& blocks, int Ss, int Se, int Al) {
    // One counter for each possible byte symbol. The counters and the state run through all
    // blocks, since an end-of-band run can span several of them.
    std::vector<int32_t> freq(256, 0);
    vktiEncodeHuffmanState* st = nullptr;
    vktiEncodeHuffmanStateInitAlloc_JPEG_8u(&st);
    for (const auto& b : blocks) {
        if (kind == 3) vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b.data(), freq.data(), Ss, Se, Al, st, 0);
        else vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(b.data(), freq.data(), Ss, Se, Al, st, 0);
    }
    // The closing call has no block and a final argument of 1, like the last round in encode(). It
    // lets a run still pending in the state be counted; otherwise the table could lack a code for
    // a symbol that encode() emits when it flushes.
    if (kind == 3) vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, freq.data(), Ss, Se, Al, st, 1);
    else vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, freq.data(), Ss, Se, Al, st, 1);
    vktiEncodeHuffmanStateFree_JPEG_8u(st);
    Raw r;
    r.bits.resize(16);
    uint8_t vals[256];
    if (vktiEncodeHuffmanRawTableInit_JPEG_8u(freq.data(), r.bits.data(), vals) != vktOk) {
        std::fprintf(stderr, "seed table generation failed\n");
        std::exit(1);
    }
    // The 16 counts add up to the number of symbols in use, so only that much of vals is copied;
    // the rest of the array was never initialized here.
    int n = 0;
    for (uint8_t c : r.bits) n += c;
    r.vals.assign(vals, vals + n);
    return r;
}

// Encodes blocks with one scan kind and the given tables; returns the bytes.
Bytes encode(int kind, const std::vector<std::vector<int16_t>>& blocks, int Ss, int Se, int Al,
             const Raw& dcRaw, const Raw& acRaw) {
    vktiEncodeHuffmanSpec *dc = nullptr, *ac = nullptr;
    vktiEncodeHuffmanState* st = nullptr;
    vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(dcRaw.bits.data(), dcRaw.vals.data(), &dc);
    vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(acRaw.bits.data(), acRaw.vals.data(), &ac);
    vktiEncodeHuffmanStateInitAlloc_JPEG_8u(&st);
    // Room is reserved by block count, 64 + 3 * 600 = 1864 bytes for three blocks, and cut down to
    // the bytes really written (pos) at the end.
    Bytes out(64 + blocks.size() * 600);
    int32_t pos = 0;
    // The DC predictor starts at 0 in each call, and so do the position and the coder state. This
    // is why a second call can supply the data after a restart marker, where JPEG resets the
    // prediction.
    int16_t last = 0;
    const int32_t len = static_cast<int32_t>(out.size());
    // Runs once more than there are blocks. The extra round passes a null block with flush set, so
    // that bits and runs held back in the state reach the output before pos is used as the length.
    for (size_t i = 0; i <= blocks.size(); ++i) {
        const int flush = i == blocks.size();
        const int16_t* s = flush ? nullptr : blocks[i].data();
        vktResult r = vktOk;
        switch (kind) {
            case 0: r = vktiEncodeHuffman8x8_JPEG_16s1u_C1(s, out.data(), len, &pos, &last, dc, ac, st, flush); break;
            case 1: r = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(s, out.data(), len, &pos, &last, Al, dc, st, flush); break;
            case 2: r = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(s, out.data(), len, &pos, Al, st, flush); break;
            case 3: r = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(s, out.data(), len, &pos, Ss, Se, Al, ac, st, flush); break;
            default: r = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(s, out.data(), len, &pos, Ss, Se, Al, ac, st, flush); break;
        }
        if (r != vktOk) { std::fprintf(stderr, "seed encode kind %d failed: %d\n", kind, r); std::exit(1); }
    }
    vktiEncodeHuffmanSpecFree_JPEG_8u(dc);
    vktiEncodeHuffmanSpecFree_JPEG_8u(ac);
    vktiEncodeHuffmanStateFree_JPEG_8u(st);
    out.resize(static_cast<size_t>(pos));
    return out;
}

// Indexed by kind, so the order has to agree with the switch in encode().
const char* kDecodeTargets[5] = {"decode_baseline", "decode_dcfirst", "decode_dcrefine",
                                 "decode_acfirst", "decode_acrefine"};

// Writes 5 kinds * 4 scans * 2 variants = 40 files. The number n runs on across kinds, so
// decode_baseline gets seed0..seed7, decode_dcfirst seed8..seed15, and so on.
void decoder_seeds() {
    struct Scan { int Ss, Se, Al; };
    // Kinds 0 to 2 make no use of Ss and Se when encoding. The last entry shifts by 13, which
    // removes every AC magnitude make_block can produce (at most 600), leaving AC scans with
    // nothing but end-of-band symbols.
    const Scan scans[4] = {{1, 63, 0}, {1, 5, 1}, {6, 63, 2}, {1, 63, 13}};
    int n = 0;
    for (int kind = 0; kind < 5; ++kind) {
        for (const Scan& sc : scans) {
            for (int variant = 0; variant < 2; ++variant) {
                // Variant 0 is three blocks with large values in a single interval; variant 1 is
                // twelve blocks with small values, followed by markers and a second interval.
                std::vector<std::vector<int16_t>> blocks(variant ? 12 : 3, std::vector<int16_t>(64));
                for (auto& b : blocks) make_block(b.data(), variant ? 40 : 600);
                // An empty block between others, which in an AC scan can become part of an
                // end-of-band run.
                if (variant) blocks[5].assign(64, 0);
                Bytes in;
                const bool refine = kind == 2 || kind == 4;
                in.push_back(refine ? 12 : 0);  // cfg: block from the input for refinements
                in.push_back(static_cast<uint8_t>(sc.Al));
                if (kind >= 3) {
                    in.push_back(static_cast<uint8_t>(sc.Ss));
                    in.push_back(0);
                    // The band end is stored as a distance from its start: 6..63 becomes 57.
                    in.push_back(static_cast<uint8_t>(sc.Se - sc.Ss));
                }
                const Raw dcRaw = annex_k(true);
                const Raw acRaw = kind >= 3 ? optimal_ac(kind, blocks, sc.Ss, sc.Se, sc.Al) : annex_k(false);
                // Only the tables the scan kind codes with are stored: both for baseline, DC alone
                // for kind 1, none for kind 2 and AC alone for kinds 3 and 4.
                if (kind <= 1) { append(in, dcRaw.bits.data(), 16); append(in, dcRaw.vals.data(), dcRaw.vals.size()); }
                if (kind == 0 || kind >= 3) { append(in, acRaw.bits.data(), 16); append(in, acRaw.vals.data(), acRaw.vals.size()); }
                if (refine) {
                    // The first block as the previous scans left it.
                    for (int i = 0; i < 64; ++i) {
                        const int v = blocks[0][static_cast<size_t>(i)];
                        // Clears bit Al and everything below it, on the magnitude so that the
                        // value moves toward zero. With Al = 1, -13 becomes -12; shifting the
                        // negative number itself would give -16. Bit Al is what the refinement
                        // scan then supplies.
                        const int m = (v < 0 ? -v : v) >> (sc.Al + 1) << (sc.Al + 1);
                        add16(in, static_cast<int16_t>(v < 0 ? -m : m));
                    }
                }
                add16(in, 0);      // lastDC
                in.push_back(0);   // start at byte 0
                Bytes s = encode(kind, blocks, sc.Ss, sc.Se, sc.Al, dcRaw, acRaw);
                if (variant) {     // a restart marker and a second interval
                    // FF D0 is the restart marker RST0, and FF D9 below is the end-of-image
                    // marker.
                    s.push_back(0xFF); s.push_back(0xD0);
                    Bytes t = encode(kind, blocks, sc.Ss, sc.Se, sc.Al, dcRaw, acRaw);
                    s.insert(s.end(), t.begin(), t.end());
                    s.push_back(0xFF); s.push_back(0xD9);
                }
                in.insert(in.end(), s.begin(), s.end());
                put(kDecodeTargets[kind], "seed" + std::to_string(n++), in);
            }
        }
    }
}

void encoder_seeds() {
    int n = 0;
    for (int kind = 0; kind < 5; ++kind)
        for (int tableMode = 1; tableMode <= 2; ++tableMode)
            for (int valueMode = 1; valueMode <= 2; ++valueMode)
                for (int small = 0; small < 2; ++small) {
                    Bytes in;
                    // Two choices share one byte: the remainder by 5 is the kind and the quotient
                    // is the table mode, so kind 3 with mode 2 gives 13.
                    in.push_back(static_cast<uint8_t>(kind + 5 * tableMode));
                    // valueMode sits from bit 3 upward and small in bit 5; valueMode 2 with small
                    // 1 gives 3 + 16 + 32 = 51.
                    in.push_back(static_cast<uint8_t>(3 | valueMode << 3 | small << 5));
                    in.push_back(static_cast<uint8_t>(kind == 1 || kind == 2 ? 1 : 0));  // Al
                    if (kind >= 3) { in.push_back(1); in.push_back(0); in.push_back(static_cast<uint8_t>(62 - 10 * small)); }
                    for (int b = 0; b < 4; ++b)
                        for (int i = 0; i < 64; ++i) in.push_back(static_cast<uint8_t>(i < 10 || rnd() % 4 == 0 ? rnd() : 0));
                    if (small) in.push_back(5);
                    put("huffman_encode", "seed" + std::to_string(n++), in);
                }
    // Tables from the input: the Annex K tables.
    for (int kind = 0; kind < 5; ++kind) {
        Bytes in;
        // No multiple of 5 is added, so this is table mode 0, and the tables follow the blocks at
        // the end of the input.
        in.push_back(static_cast<uint8_t>(kind));
        in.push_back(static_cast<uint8_t>(1 | 1 << 3));
        in.push_back(0);
        if (kind >= 3) { in.push_back(1); in.push_back(0); in.push_back(62); }
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 64; ++i) in.push_back(static_cast<uint8_t>(rnd()));
        if (kind <= 1) dcTable(in);
        if (kind == 0 || kind >= 3) acTable(in);
        put("huffman_encode", "seed" + std::to_string(n++), in);
    }
}

void table_seeds() {
    int n = 0;
    for (int alloc = 0; alloc < 2; ++alloc) {
        Bytes a{static_cast<uint8_t>(0 | alloc << 7)};
        dcTable(a);
        put("huffman_tables", "seed" + std::to_string(n++), a);
        Bytes b{static_cast<uint8_t>(3 | alloc << 7)};
        acTable(b);
        put("huffman_tables", "seed" + std::to_string(n++), b);
    }
    for (int kind = 0; kind < 4; ++kind) {  // statistics, mode 1
        // Both conditions read overlapping bits of the same byte, so the smallest fitting value is
        // searched for: 1, 4, 10 and 13 for kinds 0 to 3.
        uint8_t mode = 0;  // mode % 3 == 1 selects statistics, (mode >> 2) % 4 the kind
        while (mode % 3 != 1 || (mode >> 2) % 4 != kind) ++mode;
        Bytes in{mode};
        in.push_back(1);                 // Al
        in.push_back(1); in.push_back(63);
        add16(in, 0);
        in.push_back(20);                // blocks
        for (int b = 0; b < 21; ++b) {
            in.push_back(2);             // small values
            for (int i = 0; i < 64; ++i) in.push_back(static_cast<uint8_t>(i < 12 ? rnd() : 3));
        }
        put("huffman_tables", "seed" + std::to_string(n++), in);
    }
    for (int shape = 0; shape < 4; ++shape) {  // generator, mode 2
        Bytes in{2, static_cast<uint8_t>(shape)};
        for (int i = 0; i < 600; ++i) in.push_back(static_cast<uint8_t>(rnd()));
        put("huffman_tables", "seed" + std::to_string(n++), in);
    }
}

void kernel_seeds(const char* target, int selectors) {
    for (int s = 0; s < selectors; ++s)
        for (int v = 0; v < 2; ++v) {
            // In quant_dct these are the selector and the two bytes the Harness constructor reads.
            // A second byte of 0 keeps all pointers, as replacement by null needs a high nibble of
            // F. A third byte of FF moves every region with multi-byte elements to an odd address.
            Bytes in{static_cast<uint8_t>(s), 0, static_cast<uint8_t>(v ? 0xFF : 0)};
            // Extents and steps first (sensible ones), then samples.
            for (int i = 0; i < 12; ++i) in.push_back(static_cast<uint8_t>(3 + (rnd() % 40)));
            for (int i = 0; i < 200; ++i) in.push_back(static_cast<uint8_t>(rnd()));
            put(target, "seed" + std::to_string(s * 2 + v), in);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) { std::fprintf(stderr, "usage: %s corpus-dir\n", argv[0]); return 2; }
    g_root = argv[1];
    mkdir(g_root.c_str(), 0755);
    decoder_seeds();
    encoder_seeds();
    table_seeds();
    // The counts are the numbers of selectors to cover; 9 matches the sel % 9 in the quant_dct
    // target and gives 18 files. As all generators share rnd(), reordering these calls changes the
    // contents of the seeds.
    kernel_seeds("quant_dct", 9);
    kernel_seeds("color", 22);
    kernel_seeds("sampling", 4);
    kernel_seeds("wavelet", 8);
    kernel_seeds("simd_diff", 12);
    return 0;
}
