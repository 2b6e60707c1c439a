#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "common/harness.h"
#include "core/cpu.h"
#include "vkt/wavelet.h"
#include "wavelet/wavelet.h"

using vkt_test::Guarded;

namespace {

// ---------------------------------------------------------------------------
// Memory helpers.

// Samples of type T at indices first..last of one row, in a heap block that
// ends exactly after the last one (a read past it is caught by the sanitizer
// build) and that starts `misalign` bytes before index `first`.
template <typename T>
struct SampleRun {
    std::vector<uint8_t> mem;
    int first;
    size_t off;
    SampleRun(int first_, int last_, size_t misalign)
        : mem(misalign + static_cast<size_t>(last_ - first_ + 1) * sizeof(T), 0xA5), first(first_), off(misalign) {}
    uint8_t* byte(int i) { return mem.data() + off + static_cast<size_t>(i - first) * sizeof(T); }
    T* p0() { return reinterpret_cast<T*>(byte(0)); }
    const T* p0c() { return reinterpret_cast<const T*>(byte(0)); }
    void set(int i, T v) { std::memcpy(byte(i), &v, sizeof v); }
};

// A region of rows r0..r1-1 and columns c0..c1-1 with a row step of
// (c1-c0)*sizeof(T) + pad bytes (an odd pad puts rows at odd addresses),
// filled with 0xA5 bytes and surrounded by guard bytes.
template <typename T>
struct Region {
    int r0, r1, c0, c1;
    int32_t step;
    Guarded g;
    Region(int r0_, int r1_, int c0_, int c1_, int pad = 0, size_t misalign = 0)
        : r0(r0_), r1(r1_), c0(c0_), c1(c1_),
          step(static_cast<int32_t>((c1_ - c0_) * static_cast<int>(sizeof(T)) + pad)),
          g(static_cast<size_t>(step) * static_cast<size_t>(r1_ - r0_), misalign) {}
    uint8_t* byte(int r, int c) {
        return g.data() + static_cast<ptrdiff_t>(r - r0) * step + static_cast<ptrdiff_t>(c - c0) * static_cast<ptrdiff_t>(sizeof(T));
    }
    T* row(int r) { return reinterpret_cast<T*>(byte(r, 0)); }
    T get(int r, int c) { T v; std::memcpy(&v, byte(r, c), sizeof v); return v; }
    void set(int r, int c, T v) { std::memcpy(byte(r, c), &v, sizeof v); }
    bool row_untouched(int r) {
        for (int c = c0; c < c1; ++c)
            for (size_t b = 0; b < sizeof(T); ++b)
                if (byte(r, c)[b] != Guarded::kFill) return false;
        return true;
    }
};

// ---------------------------------------------------------------------------
// The lifting formulas per sample type, written from their definition with
// 64-bit intermediates: 16-bit samples wrap only at the result of each
// formula, 32-bit samples at every sum (brackets included).

template <typename T>
T fit(int64_t v) {
    using U = typename std::make_unsigned<T>::type;
    return static_cast<T>(static_cast<U>(static_cast<uint64_t>(v)));
}
template <typename T>
int64_t bracket(int64_t v) {
    return sizeof(T) == 4 ? fit<int32_t>(v) : v;
}
int64_t asr(int64_t v, int s) { return v >> s; }  // arithmetic (floor) on int64

template <typename T>
T P(int64_t a0, int64_t a1, int64_t a2) { return fit<T>(a1 - asr(bracket<T>(a0 + a2), 1)); }
template <typename T>
T U(int64_t x, int64_t h0, int64_t h1) { return fit<T>(x + asr(bracket<T>(h0 + h1 + 2), 2)); }
template <typename T>
T IU(int64_t l, int64_t h0, int64_t h1) { return fit<T>(l - asr(bracket<T>(h0 + h1 + 2), 2)); }
template <typename T>
T IP(int64_t h, int64_t e0, int64_t e1) { return fit<T>(h + asr(bracket<T>(e0 + e1), 1)); }

// One row forward; x is indexed from -2 (x[j] = xs[j + 2]).
template <typename T>
void ref_fwd(const std::vector<T>& xs, int n, int phase, std::vector<T>& L, std::vector<T>& H) {
    auto x = [&](int j) { return int64_t{xs[static_cast<size_t>(j + 2)]}; };
    L.assign(static_cast<size_t>(n), 0);
    H.assign(static_cast<size_t>(n), 0);
    std::vector<T> h(static_cast<size_t>(n) + 1);
    if (!phase) {
        for (int k = -1; k < n; ++k) h[static_cast<size_t>(k + 1)] = P<T>(x(2 * k), x(2 * k + 1), x(2 * k + 2));
        for (int k = 0; k < n; ++k) {
            H[k] = h[static_cast<size_t>(k + 1)];
            L[k] = U<T>(x(2 * k), h[static_cast<size_t>(k)], h[static_cast<size_t>(k + 1)]);
        }
    } else {
        for (int k = 0; k <= n; ++k) h[static_cast<size_t>(k)] = P<T>(x(2 * k - 1), x(2 * k), x(2 * k + 1));
        for (int k = 0; k < n; ++k) {
            H[k] = h[static_cast<size_t>(k)];
            L[k] = U<T>(x(2 * k + 1), h[static_cast<size_t>(k)], h[static_cast<size_t>(k + 1)]);
        }
    }
}

// One row inverse; the bands are indexed from -1 (L[k] = ls[k + 1]).
template <typename T>
void ref_inv(const std::vector<T>& ls, const std::vector<T>& hs, int n, int phase, std::vector<T>& y) {
    auto L = [&](int k) { return int64_t{ls[static_cast<size_t>(k + 1)]}; };
    auto H = [&](int k) { return int64_t{hs[static_cast<size_t>(k + 1)]}; };
    y.assign(2 * static_cast<size_t>(n), 0);
    std::vector<T> e(static_cast<size_t>(n) + 1);
    if (!phase) {
        for (int k = 0; k <= n; ++k) e[static_cast<size_t>(k)] = IU<T>(L(k), H(k - 1), H(k));
        for (int k = 0; k < n; ++k) {
            y[2 * k] = e[static_cast<size_t>(k)];
            y[2 * k + 1] = IP<T>(H(k), e[static_cast<size_t>(k)], e[static_cast<size_t>(k + 1)]);
        }
    } else {
        for (int k = -1; k < n; ++k) e[static_cast<size_t>(k + 1)] = IU<T>(L(k), H(k), H(k + 1));
        for (int k = 0; k < n; ++k) {
            y[2 * k + 1] = e[static_cast<size_t>(k + 1)];
            y[2 * k] = IP<T>(H(k), e[static_cast<size_t>(k)], e[static_cast<size_t>(k + 1)]);
        }
    }
}

template <typename T>
T random_sample(std::mt19937& rng) {
    // Mostly full-range values (so that the formulas wrap), some extremes,
    // some small values.
    const unsigned r = rng() % 8;
    if (r == 0) return std::numeric_limits<T>::max();
    if (r == 1) return std::numeric_limits<T>::min();
    if (r == 2) return static_cast<T>(static_cast<int>(rng() % 9) - 4);
    return static_cast<T>(rng());
}

// The exported functions by sample type.
template <typename T>
struct Api;
template <>
struct Api<int16_t> {
    static constexpr auto fwd_row = vktiWTFwdRow_B53_JPEG2K_16s_C1R;
    static constexpr auto inv_row = vktiWTInvRow_B53_JPEG2K_16s_C1R;
    static constexpr auto fwd_col = vktiWTFwdCol_B53_JPEG2K_16s_C1R;
    static constexpr auto inv_col = vktiWTInvCol_B53_JPEG2K_16s_C1R;
    static const vkt::LiftKernels<int16_t>& k(const vkt::WaveletKernels& w) { return w.s16; }
};
template <>
struct Api<int32_t> {
    static constexpr auto fwd_row = vktiWTFwdRow_B53_JPEG2K_32s_C1R;
    static constexpr auto inv_row = vktiWTInvRow_B53_JPEG2K_32s_C1R;
    static constexpr auto fwd_col = vktiWTFwdCol_B53_JPEG2K_32s_C1R;
    static constexpr auto inv_col = vktiWTInvCol_B53_JPEG2K_32s_C1R;
    static const vkt::LiftKernels<int32_t>& k(const vkt::WaveletKernels& w) { return w.s32; }
};

// Forward transform of one row x[-2..2n+1] through the exported row function
// and, as a single column, through the column function. Returns L and H of
// the row function and checks that the column function agrees.
template <typename T>
void fwd_both(const std::vector<T>& xs, int n, int32_t phase, std::vector<T>& L, std::vector<T>& H) {
    SampleRun<T> x(-2, 2 * n + 1, 0);
    for (int j = -2; j <= 2 * n + 1; ++j) x.set(j, xs[static_cast<size_t>(j + 2)]);
    Guarded lo(sizeof(T) * static_cast<size_t>(n)), hi(sizeof(T) * static_cast<size_t>(n));
    ASSERT_EQ(Api<T>::fwd_row(x.p0c(), 64, lo.as<T>(), 64, hi.as<T>(), 64, {n, 1}, phase), vktOk);
    ASSERT_TRUE(lo.guards_intact() && hi.guards_intact());
    L.resize(static_cast<size_t>(n));
    H.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) L[k] = lo.get<T>(static_cast<size_t>(k)), H[k] = hi.get<T>(static_cast<size_t>(k));
    // As a column: one sample per row, step sizeof(T).
    Guarded clo(sizeof(T) * static_cast<size_t>(n)), chi(sizeof(T) * static_cast<size_t>(n));
    ASSERT_EQ(Api<T>::fwd_col(x.p0c(), sizeof(T), clo.as<T>(), sizeof(T), chi.as<T>(), sizeof(T), {1, n}, phase), vktOk);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(clo.get<T>(static_cast<size_t>(k)), L[k]) << "column L " << k;
        EXPECT_EQ(chi.get<T>(static_cast<size_t>(k)), H[k]) << "column H " << k;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Worked values.

TEST(Wavelet, WorkedValuesForward) {
    std::vector<int16_t> L, H;
    // Floor rounding: (0 + (-3)) >> 1 = -2.
    fwd_both<int16_t>({0, -1, 0, 0, -3, 0}, 1, 0, L, H);
    EXPECT_EQ(H[0], 2);
    EXPECT_EQ(L[0], 0);
    // Phase non-zero, x[-1..3] = 5, 9, 4, 7, 1 (x[-2] unused).
    for (int32_t ph : {1, 7, -1}) {
        fwd_both<int16_t>({99, 5, 9, 4, 7, 1}, 1, ph, L, H);
        EXPECT_EQ(H[0], 5) << ph;
        EXPECT_EQ(L[0], 7) << ph;
    }
    // Ramp, phase 0, n = 2.
    fwd_both<int16_t>({30, 20, 10, 20, 30, 40, 30, 0}, 2, 0, L, H);
    EXPECT_EQ(L, (std::vector<int16_t>{10, 33}));
    EXPECT_EQ(H, (std::vector<int16_t>{0, 10}));
    std::vector<int32_t> L32, H32;
    fwd_both<int32_t>({30, 20, 10, 20, 30, 40, 30, 0}, 2, 0, L32, H32);
    EXPECT_EQ(L32, (std::vector<int32_t>{10, 33}));
    EXPECT_EQ(H32, (std::vector<int32_t>{0, 10}));
}

TEST(Wavelet, WorkedValuesWrapAround) {
    // 16-bit: both high-pass values are 32768 and wrap to -32768.
    std::vector<int16_t> L, H;
    fwd_both<int16_t>({-32768, 32767, 32767, 32767, -32768, 0}, 1, 0, L, H);
    EXPECT_EQ(H[0], -32768);
    EXPECT_EQ(L[0], 16383);
    // 32-bit on the same input: no wrap.
    std::vector<int32_t> L32, H32;
    fwd_both<int32_t>({-32768, 32767, 32767, 32767, -32768, 0}, 1, 0, L32, H32);
    EXPECT_EQ(H32[0], 32768);
    EXPECT_EQ(L32[0], 49151);
    // 32-bit: the bracket sum wraps to -2.
    const int32_t M = 2147483647;
    fwd_both<int32_t>({M, 0, M, 0, M, 0}, 1, 0, L32, H32);
    EXPECT_EQ(H32[0], 1);
    EXPECT_EQ(L32[0], -2147483647 - 1);
}

TEST(Wavelet, WorkedValuesInverse) {
    // The ramp back: H[-1] = 0, L[2] = 33, H[2] = 0.
    SampleRun<int16_t> lo(0, 2, 1), hi(-1, 2, 3);
    lo.set(0, 10), lo.set(1, 33), lo.set(2, 33);
    hi.set(-1, 0), hi.set(0, 0), hi.set(1, 10), hi.set(2, 0);
    Guarded y(4 * sizeof(int16_t));
    ASSERT_EQ(vktiWTInvRow_B53_JPEG2K_16s_C1R(lo.p0c(), 64, hi.p0c(), 64, {2, 1}, y.as<int16_t>(), 64, 0), vktOk);
    EXPECT_TRUE(y.guards_intact());
    for (int j = 0; j < 4; ++j) EXPECT_EQ(y.get<int16_t>(static_cast<size_t>(j)), 10 * (j + 1));
    // The same as a column: srcHigh addresses the extension row H[-1].
    Guarded yc(4 * sizeof(int16_t));
    ASSERT_EQ(vktiWTInvCol_B53_JPEG2K_16s_C1R(lo.p0c(), 2, hi.p0c() - 1, 2, {1, 2}, yc.as<int16_t>(), 2, 0), vktOk);
    EXPECT_TRUE(yc.guards_intact());
    for (int j = 0; j < 4; ++j) EXPECT_EQ(yc.get<int16_t>(static_cast<size_t>(j)), 10 * (j + 1));
}

// ---------------------------------------------------------------------------
// Rows: every form, plain and streaming, at every width 1..70 and a few past
// 128, both phases, against the formulas,
// with random full-range samples (so that results wrap), source blocks that
// end exactly at the last sample read, sources and destinations at every
// byte alignment residue, guard bytes around the destinations (the extension
// positions are never written).

template <typename T>
void rows_against_formulas() {
    std::mt19937 rng(vkt_test::test_seed() + sizeof(T));
    for (unsigned isa : vkt_test::isa_levels())
    for (int streamed = 0; streamed < 2; ++streamed) {
        // The streaming row kernels (large regions) in place of the plain ones.
        const vkt::WaveletKernels wk = vkt::select_wavelet(isa);
        vkt::LiftKernels<T> k = Api<T>::k(wk);
        if (streamed) {
            k.fwd_row0 = k.fwd_row0_stream, k.fwd_row1 = k.fwd_row1_stream;
            k.inv_row0 = k.inv_row0_stream, k.inv_row1 = k.inv_row1_stream;
        }
        const std::string name = vkt_test::isa_name(isa) + (streamed ? " streamed" : "");
        for (int n = 1; n <= 160; n += (n < 70 ? 1 : 29)) {
            for (int phase = 0; phase < 2; ++phase)
            for (size_t a = static_cast<size_t>(phase); a < 32; a += (n <= 40 ? 1 : 5)) {
                // Forward: x[-2..2n] (phase 0) or x[-1..2n+1] (phase 1).
                const int first = phase ? -1 : -2, last = phase ? 2 * n + 1 : 2 * n;
                std::vector<T> xs(2 * static_cast<size_t>(n) + 4);
                for (auto& v : xs) v = random_sample<T>(rng);
                SampleRun<T> x(first, last, a);
                for (int j = first; j <= last; ++j) x.set(j, xs[static_cast<size_t>(j + 2)]);
                Guarded lo(sizeof(T) * static_cast<size_t>(n), a + 1), hi(sizeof(T) * static_cast<size_t>(n), 2 * a + 3);
                vkt::fwd_rows<T>(k, x.p0c(), 64, lo.as<T>(), 64, hi.as<T>(), 64, n, 1, phase);
                ASSERT_TRUE(lo.guards_intact() && hi.guards_intact()) << name << " n=" << n;
                std::vector<T> L, H;
                ref_fwd<T>(xs, n, phase, L, H);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(lo.get<T>(static_cast<size_t>(i)), L[i]) << name << " fwd phase " << phase << " n=" << n << " L" << i;
                    ASSERT_EQ(hi.get<T>(static_cast<size_t>(i)), H[i]) << name << " fwd phase " << phase << " n=" << n << " H" << i;
                }
                // Inverse: lo[0..n] and hi[-1..n] (phase 0), lo[-1..n-1] and
                // hi[-1..n] (phase 1).
                std::vector<T> ls(static_cast<size_t>(n) + 2), hs(static_cast<size_t>(n) + 2);
                for (auto& v : ls) v = random_sample<T>(rng);
                for (auto& v : hs) v = random_sample<T>(rng);
                SampleRun<T> lr(phase ? -1 : 0, phase ? n - 1 : n, a), hr(-1, n, (a + 5) % 8);
                for (int i = lr.first; i <= (phase ? n - 1 : n); ++i) lr.set(i, ls[static_cast<size_t>(i + 1)]);
                for (int i = -1; i <= n; ++i) hr.set(i, hs[static_cast<size_t>(i + 1)]);
                Guarded y(2 * sizeof(T) * static_cast<size_t>(n), 3 * a + 1);
                vkt::inv_rows<T>(k, lr.p0c(), 64, hr.p0c(), 64, y.as<T>(), 64, n, 1, phase);
                ASSERT_TRUE(y.guards_intact()) << name << " n=" << n;
                std::vector<T> ys;
                ref_inv<T>(ls, hs, n, phase, ys);
                for (int j = 0; j < 2 * n; ++j)
                    ASSERT_EQ(y.get<T>(static_cast<size_t>(j)), ys[static_cast<size_t>(j)]) << name << " inv phase " << phase << " n=" << n << " y" << j;
            }
        }
    }
}

TEST(Wavelet, Rows16AgainstFormulas) { rows_against_formulas<int16_t>(); }
TEST(Wavelet, Rows32AgainstFormulas) { rows_against_formulas<int32_t>(); }

// ---------------------------------------------------------------------------
// Columns: every column transformed by the column functions equals the same
// samples transformed as a row, both directions and phases, random full-range
// samples, widths 1..70, every alignment residue of the regions, rows at odd
// addresses (odd steps) and steps larger than the rows. The band regions
// carry their extension rows in the same allocation, as a codec lays them
// out; those rows are read, never written. Each level runs twice: with its
// plain forward pair kernel and with the streaming one that large regions
// use (the widths past 100 give it several whole registers at every level).

template <typename T>
void columns_equal_rows() {
    std::mt19937 rng(vkt_test::test_seed() + 16 + sizeof(T));
    const int widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 47, 49, 64, 70, 101, 134};
    for (unsigned isa : vkt_test::isa_levels())
    for (int streamed = 0; streamed < 2; ++streamed) {
        const vkt::WaveletKernels wk = vkt::select_wavelet(isa);
        vkt::LiftKernels<T> k = Api<T>::k(wk);
        if (streamed) k.fwd_pair = k.fwd_pair_stream;
        const vkt::WaveletKernels sk = vkt::select_wavelet(vkt::kIsaNone);
        const vkt::LiftKernels<T>& scalar = Api<T>::k(sk);
        const std::string name = vkt_test::isa_name(isa) + (streamed ? " streamed" : "");
        for (int w : widths) {
            for (int n : {1, 2, 3, 6}) {
                for (int phase = 0; phase < 2; ++phase)
                for (size_t a = 0; a < 8; ++a) {
                    const int pad = (w + n + phase + static_cast<int>(a)) % 3 == 0 ? 1 : 2 * static_cast<int>(sizeof(T));
                    // Forward: signal rows -2..2n+1, bands with one extension row each side.
                    Region<T> x(-2, 2 * n + 2, 0, w, pad, a);
                    for (int r = -2; r < 2 * n + 2; ++r)
                        for (int c = 0; c < w; ++c) x.set(r, c, random_sample<T>(rng));
                    Region<T> lo(-1, n + 1, 0, w, pad + 1, a + 3), hi(-1, n + 1, 0, w, pad, a + 1);
                    vkt::fwd_cols<T>(k, x.row(0), x.step, lo.row(0), lo.step, hi.row(0), hi.step, w, n, phase);
                    ASSERT_TRUE(lo.g.guards_intact() && hi.g.guards_intact());
                    ASSERT_TRUE(lo.row_untouched(-1) && lo.row_untouched(n) && hi.row_untouched(-1) && hi.row_untouched(n))
                        << name << " extension rows written";
                    for (int c = 0; c < w; ++c) {
                        SampleRun<T> xr(-2, 2 * n + 1, 0);
                        for (int r = -2; r < 2 * n + 2; ++r) xr.set(r, x.get(r, c));
                        Guarded l1(sizeof(T) * static_cast<size_t>(n)), h1(sizeof(T) * static_cast<size_t>(n));
                        vkt::fwd_rows<T>(scalar, xr.p0c(), 64, l1.as<T>(), 64, h1.as<T>(), 64, n, 1, phase);
                        for (int i = 0; i < n; ++i) {
                            ASSERT_EQ(lo.get(i, c), l1.get<T>(static_cast<size_t>(i))) << name << " w=" << w << " n=" << n << " ph=" << phase << " c=" << c;
                            ASSERT_EQ(hi.get(i, c), h1.get<T>(static_cast<size_t>(i))) << name << " w=" << w << " n=" << n << " ph=" << phase << " c=" << c;
                        }
                    }
                    // Inverse: fill the extension rows of the bands, then merge.
                    for (int r = -1; r <= n; ++r)
                        for (int c = 0; c < w; ++c) lo.set(r, c, random_sample<T>(rng)), hi.set(r, c, random_sample<T>(rng));
                    Region<T> y(0, 2 * n, 0, w, pad, a + 7);
                    vkt::inv_cols<T>(k, lo.row(phase ? -1 : 0), lo.step, hi.row(-1), hi.step, y.row(0), y.step, w, n, phase);
                    ASSERT_TRUE(y.g.guards_intact());
                    for (int c = 0; c < w; ++c) {
                        SampleRun<T> lr(-1, n, 0), hr(-1, n, 0);
                        for (int r = -1; r <= n; ++r) lr.set(r, lo.get(r, c)), hr.set(r, hi.get(r, c));
                        Guarded y1(2 * sizeof(T) * static_cast<size_t>(n));
                        vkt::inv_rows<T>(scalar, lr.p0c(), 64, hr.p0c(), 64, y1.as<T>(), 64, n, 1, phase);
                        for (int j = 0; j < 2 * n; ++j)
                            ASSERT_EQ(y.get(j, c), y1.get<T>(static_cast<size_t>(j))) << name << " inv w=" << w << " n=" << n << " ph=" << phase << " c=" << c << " j=" << j;
                    }
                }
            }
        }
    }
}

TEST(Wavelet, Columns16EqualRows) { columns_equal_rows<int16_t>(); }
TEST(Wavelet, Columns32EqualRows) { columns_equal_rows<int32_t>(); }

// Argument checks in their order (the three pointers, the three steps, then
// the height and the width); a failed check writes nothing.
template <typename T>
void argument_checks() {
    std::vector<T> src(256, 1);
    const T* s = src.data() + 16;
    Guarded a(512), b(512);
    T* p = a.as<T>();
    T* q = b.as<T>();
    struct Case {
        bool n0, n1, n2;
        int32_t s0, s1, s2;
        vktiExtent roi;
        vktResult want;
    } cases[] = {
        {true, false, false, 0, 0, 0, {0, 0}, vktErrNullPtr},
        {false, true, false, 0, 0, 0, {0, 0}, vktErrNullPtr},
        {false, false, true, 0, 0, 0, {0, 0}, vktErrNullPtr},  // null third pointer with step 0
        {false, false, false, 0, 8, 8, {0, 0}, vktErrStep},
        {false, false, false, 8, -1, 8, {0, 0}, vktErrStep},
        {false, false, false, 8, 8, 0, {0, 0}, vktErrStep},
        {false, false, false, 8, 8, 8, {0, 0}, vktErrSize},
        {false, false, false, 8, 8, 8, {4, 0}, vktErrSize},
        {false, false, false, 8, 8, 8, {0, 4}, vktErrSize},
        {false, false, false, 8, 8, 8, {-2, 1}, vktErrSize},
    };
    for (const Case& c : cases) {
        const T* c0 = c.n0 ? nullptr : s;
        T* f1 = c.n1 ? nullptr : p;
        T* f2 = c.n2 ? nullptr : q;
        for (int32_t phase : {0, 1}) {
            EXPECT_EQ(Api<T>::fwd_row(c0, c.s0, f1, c.s1, f2, c.s2, c.roi, phase), c.want);
            EXPECT_EQ(Api<T>::fwd_col(c0, c.s0, f1, c.s1, f2, c.s2, c.roi, phase), c.want);
            const T* i0 = c.n0 ? nullptr : s;
            const T* i1 = c.n1 ? nullptr : s + 32;
            EXPECT_EQ(Api<T>::inv_row(i0, c.s0, i1, c.s1, c.roi, f2 ? q : nullptr, c.s2, phase), c.want);
            EXPECT_EQ(Api<T>::inv_col(i0, c.s0, i1, c.s1, c.roi, f2 ? q : nullptr, c.s2, phase), c.want);
            EXPECT_TRUE(a.untouched() && b.untouched());
        }
    }
}

TEST(Wavelet, ArgumentChecks16) { argument_checks<int16_t>(); }
TEST(Wavelet, ArgumentChecks32) { argument_checks<int32_t>(); }
