// A full two-dimensional, multi-level 5/3 decomposition of an image tile, as a
// JPEG 2000 codec drives the row and column transforms: the test builds the
// periodic symmetric extension of ITU-T T.800 around every signal and band
// itself, compares every subband of every level with a lifting written here
// from the T.800 equations over canvas coordinates, and checks that the
// inverse reproduces the tile exactly. Tiles at odd and even canvas offsets
// meet both phases at every level.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/harness.h"
#include "vkt/wavelet.h"

using vkt_test::Guarded;

namespace {

// ---------------------------------------------------------------------------
// The T.800 side: 64-bit samples, canvas coordinates.

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
int64_t mod(int64_t a, int64_t b) { return a - b * floor_div(a, b); }

// Periodic symmetric extension: the index inside [i0, i1) that stands for i.
int pse(int i, int i0, int i1) {
    if (i1 - i0 == 1) return i0;
    const int p = 2 * (i1 - i0 - 1);
    const int m = static_cast<int>(mod(i - i0, p));
    return i0 + std::min(m, p - m);
}

// 1D_SD: X holds the samples at canvas i0..i1-1; the result holds Y at the
// same positions (low-pass at even canvas positions, high-pass at odd).
std::vector<int64_t> t800_sd(const std::vector<int64_t>& X, int i0) {
    const int i1 = i0 + static_cast<int>(X.size());
    auto Xe = [&](int i) { return X[static_cast<size_t>(pse(i, i0, i1) - i0)]; };
    const int lo = i0 - 3, hi = i1 + 3;
    std::vector<int64_t> Y(static_cast<size_t>(hi - lo));
    auto y = [&](int i) -> int64_t& { return Y[static_cast<size_t>(i - lo)]; };
    for (int i = lo + 1; i < hi - 1; ++i)
        if (mod(i, 2) == 1) y(i) = Xe(i) - floor_div(Xe(i - 1) + Xe(i + 1), 2);
    for (int i = i0; i < i1; ++i)
        if (mod(i, 2) == 0) y(i) = Xe(i) + floor_div(y(i - 1) + y(i + 1) + 2, 4);
    std::vector<int64_t> out(X.size());
    for (int i = i0; i < i1; ++i) out[static_cast<size_t>(i - i0)] = y(i);
    return out;
}

// 2D_SD: the columns, then the rows; the result is interleaved in place.
std::vector<int64_t> t800_2d(std::vector<int64_t> a, int w, int h, int x0, int y0) {
    for (int c = 0; c < w; ++c) {
        std::vector<int64_t> col(static_cast<size_t>(h));
        for (int r = 0; r < h; ++r) col[static_cast<size_t>(r)] = a[static_cast<size_t>(r * w + c)];
        col = t800_sd(col, y0);
        for (int r = 0; r < h; ++r) a[static_cast<size_t>(r * w + c)] = col[static_cast<size_t>(r)];
    }
    for (int r = 0; r < h; ++r) {
        std::vector<int64_t> row(a.begin() + r * w, a.begin() + (r + 1) * w);
        row = t800_sd(row, x0);
        std::copy(row.begin(), row.end(), a.begin() + r * w);
    }
    return a;
}

// ---------------------------------------------------------------------------
// The library side.

template <typename T>
struct Api;
template <>
struct Api<int16_t> {
    static constexpr auto fwd_row = vktiWTFwdRow_B53_JPEG2K_16s_C1R;
    static constexpr auto inv_row = vktiWTInvRow_B53_JPEG2K_16s_C1R;
    static constexpr auto fwd_col = vktiWTFwdCol_B53_JPEG2K_16s_C1R;
    static constexpr auto inv_col = vktiWTInvCol_B53_JPEG2K_16s_C1R;
};
template <>
struct Api<int32_t> {
    static constexpr auto fwd_row = vktiWTFwdRow_B53_JPEG2K_32s_C1R;
    static constexpr auto inv_row = vktiWTInvRow_B53_JPEG2K_32s_C1R;
    static constexpr auto fwd_col = vktiWTFwdCol_B53_JPEG2K_32s_C1R;
    static constexpr auto inv_col = vktiWTInvCol_B53_JPEG2K_32s_C1R;
};

// A plane of T with a margin of `m` samples on every side (rows -m..h+m-1,
// columns -m..w+m-1), a row step with `pad` extra bytes, in a guarded buffer
// filled with the sentinel byte.
template <typename T>
struct Plane {
    int w, h, m;
    int32_t step;
    Guarded g;
    Plane(int w_, int h_, int m_, int pad)
        : w(w_), h(h_), m(m_), step(static_cast<int32_t>((w_ + 2 * m_) * static_cast<int>(sizeof(T)) + pad)),
          g(static_cast<size_t>(step) * static_cast<size_t>(h_ + 2 * m_), static_cast<size_t>(pad) % 7) {}
    uint8_t* byte(int r, int c) {
        return g.data() + static_cast<ptrdiff_t>(r + m) * step + static_cast<ptrdiff_t>(c + m) * static_cast<ptrdiff_t>(sizeof(T));
    }
    T* at(int r, int c) { return reinterpret_cast<T*>(byte(r, c)); }
    T get(int r, int c) { T v; std::memcpy(&v, byte(r, c), sizeof v); return v; }
    void set(int r, int c, T v) { std::memcpy(byte(r, c), &v, sizeof v); }
    bool untouched(int r, int c) {
        for (size_t b = 0; b < sizeof(T); ++b)
            if (byte(r, c)[b] != Guarded::kFill) return false;
        return true;
    }
};

// Position in the interleaved signal of band index k (low or high) for a
// signal whose first sample lies at an even (phase 0) or odd canvas position.
int position(int k, bool low, int phase) { return 2 * k + ((low != (phase == 0)) ? 1 : 0); }

struct Level {
    int w, h, x0, y0;
};

template <typename T>
void decompose_and_rebuild(int W, int Hh, int x0, int y0, int levels, int64_t amp, int pad, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int64_t> img(static_cast<size_t>(W * Hh));
    for (auto& v : img) v = static_cast<int64_t>(rng() % static_cast<uint32_t>(2 * amp + 1)) - amp;
    for (size_t i = 0; i < img.size(); i += 7) img[i] = (i & 8) ? amp : -amp;

    // Forward, level by level; keep every level's input and its four bands.
    std::vector<Level> lv;
    std::vector<std::vector<int64_t>> inputs, LLs, HLs, LHs, HHs;
    std::vector<int64_t> cur = img;
    Level L{W, Hh, x0, y0};
    for (int l = 0; l < levels; ++l) {
        ASSERT_EQ(L.w % 2, 0);
        ASSERT_EQ(L.h % 2, 0);
        const int w = L.w, h = L.h, nw = w / 2, nh = h / 2;
        const int py = L.y0 & 1, px = L.x0 & 1;
        // Vertical: the signal with two extension rows above and below.
        Plane<T> s(w, h, 2, pad);
        for (int r = -2; r < h + 2; ++r)
            for (int c = 0; c < w; ++c) s.set(r, c, static_cast<T>(cur[static_cast<size_t>(pse(r, 0, h) * w + c)]));
        Plane<T> vl(w, nh, 1, pad), vh(w, nh, 1, pad + 2);
        ASSERT_EQ(Api<T>::fwd_col(s.at(0, 0), s.step, vl.at(0, 0), vl.step, vh.at(0, 0), vh.step, {w, nh}, py), vktOk);
        // Nothing outside the bands is written: margins keep the sentinel.
        for (int c = -1; c <= w; ++c) {
            ASSERT_TRUE(vl.untouched(-1, c) && vl.untouched(nh, c) && vh.untouched(-1, c) && vh.untouched(nh, c));
        }
        ASSERT_TRUE(vl.g.guards_intact() && vh.g.guards_intact());
        // Horizontal on both vertical bands: rows with two extension columns.
        std::vector<int64_t> bands[2][2];  // [vertical low/high][horizontal low/high]
        for (int vb = 0; vb < 2; ++vb) {
            Plane<T>& v = vb ? vh : vl;
            Plane<T> rs(w, nh, 2, pad);
            for (int r = 0; r < nh; ++r)
                for (int c = -2; c < w + 2; ++c) rs.set(r, c, v.get(r, pse(c, 0, w)));
            Plane<T> bl(nw, nh, 1, pad + 1), bh(nw, nh, 1, pad);
            ASSERT_EQ(Api<T>::fwd_row(rs.at(0, 0), rs.step, bl.at(0, 0), bl.step, bh.at(0, 0), bh.step, {nw, nh}, px + 4 * px), vktOk);
            for (int r = 0; r < nh; ++r) {
                ASSERT_TRUE(bl.untouched(r, -1) && bl.untouched(r, nw) && bh.untouched(r, -1) && bh.untouched(r, nw));
            }
            for (int hb = 0; hb < 2; ++hb) {
                Plane<T>& b = hb ? bh : bl;
                bands[vb][hb].resize(static_cast<size_t>(nw * nh));
                for (int r = 0; r < nh; ++r)
                    for (int c = 0; c < nw; ++c) bands[vb][hb][static_cast<size_t>(r * nw + c)] = b.get(r, c);
            }
        }
        // Against T.800: band (vb, hb) holds the interleaved coefficient at
        // the rows and columns of that parity.
        const std::vector<int64_t> ref = t800_2d(cur, w, h, L.x0, L.y0);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const int64_t want = ref[static_cast<size_t>(r * w + c)];
                ASSERT_EQ(want, static_cast<T>(want)) << "test amplitude too large for the sample type";
                const int vb = ((L.y0 + r) & 1), hb = ((L.x0 + c) & 1);
                ASSERT_EQ(bands[vb][hb][static_cast<size_t>((r / 2) * nw + c / 2)], want)
                    << "level " << l << " band " << vb << hb << " at " << r << "," << c << " offset " << L.x0 << "," << L.y0;
            }
        }
        lv.push_back(L);
        inputs.push_back(cur);
        LLs.push_back(bands[0][0]);
        HLs.push_back(bands[0][1]);
        LHs.push_back(bands[1][0]);
        HHs.push_back(bands[1][1]);
        cur = bands[0][0];
        L = Level{nw, nh, (L.x0 + 1) / 2, (L.y0 + 1) / 2};
    }

    // Inverse, from the deepest level up, starting from the stored bands only.
    std::vector<int64_t> ll = LLs.back();
    for (int l = levels - 1; l >= 0; --l) {
        const Level& P = lv[static_cast<size_t>(l)];
        const int w = P.w, h = P.h, nw = w / 2, nh = h / 2;
        const int py = P.y0 & 1, px = P.x0 & 1;
        // Horizontal: each vertical band from its two horizontal bands.
        Plane<T> vl(w, nh, 1, pad), vh(w, nh, 1, pad + 3);
        for (int vb = 0; vb < 2; ++vb) {
            const std::vector<int64_t>& lowb = vb ? LHs[static_cast<size_t>(l)] : ll;
            const std::vector<int64_t>& highb = vb ? HHs[static_cast<size_t>(l)] : HLs[static_cast<size_t>(l)];
            Plane<T> bl(nw, nh, 1, pad), bh(nw, nh, 1, pad + 1);
            for (int r = 0; r < nh; ++r) {
                // The interleaved row, then the band samples at -1 and nw
                // from its symmetric extension.
                std::vector<int64_t> y(static_cast<size_t>(w));
                for (int k = 0; k < nw; ++k) {
                    y[static_cast<size_t>(position(k, true, px))] = lowb[static_cast<size_t>(r * nw + k)];
                    y[static_cast<size_t>(position(k, false, px))] = highb[static_cast<size_t>(r * nw + k)];
                }
                for (int k = -1; k <= nw; ++k) {
                    bl.set(r, k, static_cast<T>(y[static_cast<size_t>(pse(position(k, true, px), 0, w))]));
                    bh.set(r, k, static_cast<T>(y[static_cast<size_t>(pse(position(k, false, px), 0, w))]));
                }
            }
            Plane<T>& v = vb ? vh : vl;
            ASSERT_EQ(Api<T>::inv_row(bl.at(0, 0), bl.step, bh.at(0, 0), bh.step, {nw, nh}, v.at(0, 0), v.step, -px), vktOk);
            for (int r = 0; r < nh; ++r) ASSERT_TRUE(v.untouched(r, -1) && v.untouched(r, w));
        }
        // Vertical: extension rows -1 and nh of both bands from the symmetric
        // extension of the interleaved columns.
        for (int c = 0; c < w; ++c) {
            std::vector<int64_t> y(static_cast<size_t>(h));
            for (int k = 0; k < nh; ++k) {
                y[static_cast<size_t>(position(k, true, py))] = vl.get(k, c);
                y[static_cast<size_t>(position(k, false, py))] = vh.get(k, c);
            }
            for (int k : {-1, nh}) {
                vl.set(k, c, static_cast<T>(y[static_cast<size_t>(pse(position(k, true, py), 0, h))]));
                vh.set(k, c, static_cast<T>(y[static_cast<size_t>(pse(position(k, false, py), 0, h))]));
            }
        }
        Plane<T> out(w, h, 1, pad);
        // srcHigh addresses H[-1]; with phase 1 srcLow addresses L[-1].
        ASSERT_EQ(Api<T>::inv_col(vl.at(py ? -1 : 0, 0), vl.step, vh.at(-1, 0), vh.step, {w, nh}, out.at(0, 0), out.step, py), vktOk);
        for (int c = -1; c <= w; ++c) ASSERT_TRUE(out.untouched(-1, c) && out.untouched(h, c));
        ASSERT_TRUE(out.g.guards_intact());
        std::vector<int64_t> rec(static_cast<size_t>(w * h));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) rec[static_cast<size_t>(r * w + c)] = out.get(r, c);
        ASSERT_EQ(rec, inputs[static_cast<size_t>(l)]) << "level " << l << " offset " << P.x0 << "," << P.y0;
        ll = rec;
    }
    EXPECT_EQ(ll, img);
}

const struct {
    int w, h, x0, y0, levels;
} kTiles[] = {
    {40, 24, 0, 0, 3}, {40, 24, 1, 0, 3}, {40, 24, 0, 1, 3}, {40, 24, 1, 1, 3}, {40, 24, 3, 2, 3},
    {40, 24, 5, 7, 3}, {40, 24, 6, 3, 3}, {16, 8, 7, 5, 3},  {16, 8, 2, 9, 3},  {2, 2, 1, 0, 1},
    {4, 6, 3, 1, 1},   {64, 32, 13, 11, 4},
};

}  // namespace

TEST(WaveletDecomposition, Samples16) {
    for (const auto& t : kTiles)
        for (int pad : {0, 1}) {
            SCOPED_TRACE(testing::Message() << t.w << "x" << t.h << " at " << t.x0 << "," << t.y0 << " pad " << pad);
            decompose_and_rebuild<int16_t>(t.w, t.h, t.x0, t.y0, t.levels, 255, pad, vkt_test::test_seed() + t.x0);
        }
}

TEST(WaveletDecomposition, Samples32) {
    for (const auto& t : kTiles)
        for (int pad : {0, 3}) {
            SCOPED_TRACE(testing::Message() << t.w << "x" << t.h << " at " << t.x0 << "," << t.y0 << " pad " << pad);
            decompose_and_rebuild<int32_t>(t.w, t.h, t.x0, t.y0, t.levels, int64_t{1} << 24, pad, vkt_test::test_seed() + t.y0);
        }
}
