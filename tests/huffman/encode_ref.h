// Test helpers of the Huffman encoder: the ITU-T T.81 Annex K tables, a small
// independent reader of entropy-coded segments that decodes every scan kind
// and counts the symbols it meets, and random coefficient blocks.
#ifndef VKT_TESTS_HUFFMAN_ENCODE_REF_H
#define VKT_TESTS_HUFFMAN_ENCODE_REF_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/standard_tables.h"
#include "vkt/huffman_encode.h"

namespace encref {

// An encoder table and an encoder state in test memory.
struct Spec {
    alignas(32) uint8_t mem[1024];
    vktiEncodeHuffmanSpec* p() { return reinterpret_cast<vktiEncodeHuffmanSpec*>(mem); }
    const vktiEncodeHuffmanSpec* p() const {
        return reinterpret_cast<const vktiEncodeHuffmanSpec*>(mem);
    }
    uint32_t at(int sym) const {
        uint32_t v;
        std::memcpy(&v, mem + 4 * sym, 4);
        return v;
    }
};

struct State {
    alignas(32) uint8_t mem[1040];
    State() { vktiEncodeHuffmanStateInit_JPEG_8u(p()); }
    vktiEncodeHuffmanState* p() { return reinterpret_cast<vktiEncodeHuffmanState*>(mem); }
    int32_t field(int off) const {
        int32_t v;
        std::memcpy(&v, mem + off, 4);
        return v;
    }
    uint32_t acc() const { return static_cast<uint32_t>(field(0)); }
    int32_t nBits() const { return field(4); }
    int32_t eobRun() const { return field(8); }
    int32_t nCorrBits() const { return field(12); }
};

// ---------------------------------------------------------------------------
// Annex K.3 tables, BITS and HUFFVAL as a DHT segment carries them.
struct RawTable {
    uint8_t bits[16];
    std::vector<uint8_t> vals;
};

template <size_t N>
RawTable raw_table(const uint8_t (&bits)[16], const uint8_t (&vals)[N]) {
    RawTable t;
    std::copy(bits, bits + 16, t.bits);
    t.vals.assign(vals, vals + N);
    return t;
}
inline const RawTable& k3_dc_luma() {
    static const RawTable t = raw_table(vkt_test::kDcLumaBits, vkt_test::kDcLumaVals);
    return t;
}
inline const RawTable& k3_dc_chroma() {
    static const RawTable t = raw_table(vkt_test::kDcChromaBits, vkt_test::kDcChromaVals);
    return t;
}
inline const RawTable& k3_ac_luma() {
    static const RawTable t = raw_table(vkt_test::kAcLumaBits, vkt_test::kAcLumaVals);
    return t;
}
inline const RawTable& k3_ac_chroma() {
    static const RawTable t = raw_table(vkt_test::kAcChromaBits, vkt_test::kAcChromaVals);
    return t;
}

// Natural index of each zigzag position.
inline const uint8_t* zigzag() { return vkt_test::kZigzag; }

// ---------------------------------------------------------------------------
// Scan scripts: the scans of one image in order, as the round-trip tests run
// them.
enum ScanKind { kBaseline, kDcFirst, kDcRefine, kAcFirst, kAcRefine };
struct Scan {
    ScanKind kind;
    int Ss, Se, Al;
};

inline const std::vector<std::vector<Scan>>& progressive_scripts() {
    static const std::vector<std::vector<Scan>> s = {
        // The usual script: DC at Al 1, two AC bands at Al 2, refinements.
        {{kDcFirst, 0, 0, 1},
         {kAcFirst, 1, 5, 2},
         {kAcFirst, 6, 63, 2},
         {kAcRefine, 1, 63, 1},
         {kDcRefine, 0, 0, 0},
         {kAcRefine, 1, 63, 0}},
        // Full precision at once.
        {{kDcFirst, 0, 0, 0}, {kAcFirst, 1, 63, 0}},
        // Deep successive approximation.
        {{kDcFirst, 0, 0, 3},
         {kDcRefine, 0, 0, 2},
         {kAcFirst, 1, 1, 4},
         {kAcFirst, 2, 63, 4},
         {kDcRefine, 0, 0, 1},
         {kAcRefine, 1, 63, 3},
         {kAcRefine, 1, 63, 2},
         {kDcRefine, 0, 0, 0},
         {kAcRefine, 1, 63, 1},
         {kAcRefine, 1, 63, 0}},
        // Narrow bands, refined band by band.
        {{kDcFirst, 0, 0, 0},
         {kAcFirst, 1, 1, 0},
         {kAcFirst, 2, 9, 1},
         {kAcFirst, 10, 63, 1},
         {kAcRefine, 2, 9, 0},
         {kAcRefine, 10, 63, 0}},
    };
    return s;
}

// ---------------------------------------------------------------------------
// Decoding side, written from the decoding procedures of T.81 Annex F.2 and
// G.2 (not from the encoder): a canonical decoding table, a bit reader that
// removes stuffing and fails at a marker or at the end, and one decoder per
// scan kind. Every decoded symbol is counted.
struct DecTable {
    int32_t mincode[17], maxcode[18], valptr[17];
    uint8_t vals[256];
    explicit DecTable(const RawTable& t) : DecTable(t.bits, t.vals.data()) {}
    DecTable(const uint8_t* bits, const uint8_t* v) {
        int32_t code = 0, k = 0;
        for (int L = 1; L <= 16; ++L) {
            valptr[L] = k;
            mincode[L] = code;
            code += bits[L - 1];
            k += bits[L - 1];
            maxcode[L] = bits[L - 1] ? code - 1 : -1;
            code <<= 1;
        }
        std::memcpy(vals, v, static_cast<size_t>(k));
    }
};

struct Reader {
    const uint8_t* p;
    size_t len;
    size_t pos = 0;
    uint32_t cur = 0;
    int left = 0;
    bool bad = false;
    std::array<int64_t, 256> dcCount{}, acCount{};

    Reader(const uint8_t* data, size_t n) : p(data), len(n) {}
    int bit() {
        if (left == 0) {
            if (pos >= len) {
                bad = true;
                return 0;
            }
            cur = p[pos++];
            if (cur == 0xFF) {
                if (pos >= len || p[pos] != 0) {
                    bad = true;
                    return 0;
                }
                ++pos;
            }
            left = 8;
        }
        --left;
        return (cur >> left) & 1;
    }
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(bit());
        return v;
    }
    int decode(const DecTable& t) {
        int32_t code = 0;
        for (int L = 1; L <= 16; ++L) {
            code = (code << 1) | bit();
            if (code <= t.maxcode[L]) return t.vals[t.valptr[L] + code - t.mincode[L]];
        }
        bad = true;
        return 0;
    }
    static int32_t extend(uint32_t v, int t) {
        if (t == 0) return 0;
        return v < (1u << (t - 1)) ? static_cast<int32_t>(v) - (1 << t) + 1
                                   : static_cast<int32_t>(v);
    }
    // Padding at a segment end: the bits left in the byte must all be 1.
    bool end_of_segment() {
        while (left > 0)
            if (!bit()) return false;
        return !bad;
    }
    // After a restart marker written by the caller: expect RSTn, reset.
    bool restart(int n) {
        if (!end_of_segment()) return false;
        if (pos + 2 > len || p[pos] != 0xFF || p[pos + 1] != 0xD0 + (n & 7)) return false;
        pos += 2;
        return true;
    }

    // Baseline block into natural order; pred is the DC predictor.
    void baseline(int16_t* blk, int32_t& pred, const DecTable& dc, const DecTable& ac) {
        std::memset(blk, 0, 128);
        const int s = decode(dc);
        ++dcCount[static_cast<size_t>(s)];
        pred += extend(get(s), s);
        blk[0] = static_cast<int16_t>(pred);
        for (int k = 1; k < 64 && !bad;) {
            const int rs = decode(ac);
            ++acCount[static_cast<size_t>(rs)];
            const int r = rs >> 4, sz = rs & 15;
            if (sz) {
                k += r;
                if (k > 63) {
                    bad = true;
                    break;
                }
                blk[zigzag()[k]] = static_cast<int16_t>(extend(get(sz), sz));
                ++k;
            } else if (r == 15) {
                k += 16;
            } else {
                break;
            }
        }
    }

    // Progressive scans over coefficients kept in natural order.
    int32_t eobrun = 0;
    void dc_first(int16_t* blk, int32_t& pred, int Al, const DecTable& dc) {
        const int s = decode(dc);
        ++dcCount[static_cast<size_t>(s)];
        pred += extend(get(s), s);
        blk[0] = static_cast<int16_t>(static_cast<uint32_t>(pred) << Al);
    }
    void dc_refine(int16_t* blk, int Al) {
        if (bit()) blk[0] = static_cast<int16_t>(blk[0] | (1 << Al));
    }
    void ac_first(int16_t* blk, int Ss, int Se, int Al, const DecTable& ac) {
        if (eobrun > 0) {
            --eobrun;
            return;
        }
        for (int k = Ss; k <= Se && !bad; ++k) {
            const int rs = decode(ac);
            ++acCount[static_cast<size_t>(rs)];
            const int r = rs >> 4, s = rs & 15;
            if (s) {
                k += r;
                if (k > Se) {
                    bad = true;
                    return;
                }
                blk[zigzag()[k]] = static_cast<int16_t>(extend(get(s), s) * (1 << Al));
            } else if (r == 15) {
                k += 15;
            } else {
                eobrun = (1 << r) - 1;
                if (r) eobrun += static_cast<int32_t>(get(r));
                return;
            }
        }
    }
    void ac_refine(int16_t* blk, int Ss, int Se, int Al, const DecTable& ac) {
        const int p1 = 1 << Al, m1 = -p1;
        auto correct = [&](int16_t& c) {
            if (bit() && (c & p1) == 0) c = static_cast<int16_t>(c >= 0 ? c + p1 : c + m1);
        };
        int k = Ss;
        if (eobrun == 0) {
            for (; k <= Se && !bad;) {
                const int rs = decode(ac);
                ++acCount[static_cast<size_t>(rs)];
                int r = rs >> 4;
                const int s = rs & 15;
                int newval = 0;
                if (s) {
                    if (s != 1) {
                        bad = true;
                        return;
                    }
                    newval = bit() ? p1 : m1;
                } else if (r != 15) {
                    eobrun = 1 << r;
                    if (r) eobrun += static_cast<int32_t>(get(r));
                    break;
                }
                // Skip r zero-history coefficients, correcting the others.
                bool placed = false;
                for (; k <= Se; ++k) {
                    int16_t& c = blk[zigzag()[k]];
                    if (c != 0) {
                        correct(c);
                    } else {
                        if (r == 0) {
                            if (newval) c = static_cast<int16_t>(newval);
                            placed = true;
                            ++k;
                            break;
                        }
                        --r;
                    }
                }
                if (!placed) bad = true;
            }
        }
        if (eobrun > 0) {
            for (; k <= Se; ++k) {
                int16_t& c = blk[zigzag()[k]];
                if (c != 0) correct(c);
            }
            --eobrun;
        }
    }
};

// ---------------------------------------------------------------------------
// Random blocks: realistic ones (a DC that drifts, AC magnitudes falling
// with the zigzag index and many zeros) and extreme ones.
inline void realistic_block(std::mt19937& rng, int16_t* blk, int16_t& dc, int maxAc = 1023) {
    std::memset(blk, 0, 128);
    dc = static_cast<int16_t>(
        std::max(-1024, std::min(1023, dc + static_cast<int>(rng() % 81) - 40)));
    blk[0] = dc;
    const double q = 0.3 + (rng() % 100) / 100.0 * 3.0;  // rough "quality" of this block
    for (int k = 1; k < 64; ++k) {
        const double scale = 60.0 / (1.0 + k * q);
        std::normal_distribution<double> nd(0.0, scale);
        int v = static_cast<int>(nd(rng));
        if (rng() % 8 == 0) v = 0;
        v = std::max(-maxAc, std::min(maxAc, v));
        blk[zigzag()[k]] = static_cast<int16_t>(v);
    }
}

// One of several extreme shapes, chosen by kind.
inline void extreme_block(std::mt19937& rng, int16_t* blk, int kind, int maxMag) {
    std::memset(blk, 0, 128);
    auto mag = [&]() { return static_cast<int>(rng() % static_cast<uint32_t>(maxMag)) + 1; };
    auto sgn = [&]() { return (rng() & 1) ? 1 : -1; };
    switch (kind % 6) {
        case 0:  // all zero
            break;
        case 1:  // every coefficient at large magnitude
            for (int i = 0; i < 64; ++i) blk[i] = static_cast<int16_t>(sgn() * maxMag);
            break;
        case 2:  // only the last coefficient
            blk[63] = static_cast<int16_t>(sgn() * mag());
            break;
        case 3:  // sparse, long zero runs
            for (int k = 1; k < 64; ++k)
                if (rng() % 20 == 0) blk[zigzag()[k]] = static_cast<int16_t>(sgn() * mag());
            blk[0] = static_cast<int16_t>(sgn() * mag());
            break;
        case 4:  // dense random magnitudes
            for (int i = 0; i < 64; ++i) blk[i] = static_cast<int16_t>(sgn() * mag());
            break;
        default:  // +-1 everywhere with gaps
            for (int k = 0; k < 64; ++k)
                if (rng() % 3) blk[zigzag()[k]] = static_cast<int16_t>(sgn());
            break;
    }
}

}  // namespace encref

#endif
