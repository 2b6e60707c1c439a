#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/harness.h"
#include "core/cpu.h"
#include "sampling/sampling.h"
#include "vkt/sampling.h"

using vkt_test::Guarded;

namespace {

// A plane of samples framed by a border of one sample on every side, in a
// heap block of exactly that size: a read beyond the border is a read beyond
// the block (caught by the sanitizer build).
struct Plane {
    int w, h, border;
    std::vector<uint8_t> mem;
    Plane(int w_, int h_, int border_ = 1)
        : w(w_), h(h_), border(border_),
          mem(static_cast<size_t>((w_ + 2 * border_) * (h_ + 2 * border_))) {}
    int step() const { return w + 2 * border; }
    uint8_t* origin() { return mem.data() + border * step() + border; }
    uint8_t& at(int r, int c) { return origin()[r * step() + c]; }
};

// A plane with a border of hb columns left and right and vb rows above and
// below, whose last byte (the lower right corner of the border) is the last
// byte before an inaccessible page: a read one byte past it faults in every
// build, not only under the sanitizer.
class PageEndPlane {
  public:
    PageEndPlane(int w, int h, int hb, int vb) : w_(w), h_(h), hb_(hb), vb_(vb) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        bytes_ = static_cast<size_t>(step()) * static_cast<size_t>(h + 2 * vb);
        map_ = ((bytes_ + page - 1) / page + 1) * page;
        void* m = mmap(nullptr, map_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) { base_ = nullptr; return; }
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_ + map_ - page, page, PROT_NONE);
        mem_ = base_ + (map_ - page) - bytes_;
    }
    ~PageEndPlane() { if (base_) munmap(base_, map_); }
    PageEndPlane(const PageEndPlane&) = delete;
    PageEndPlane& operator=(const PageEndPlane&) = delete;
    bool ok() const { return base_ != nullptr; }
    int step() const { return w_ + 2 * hb_; }
    uint8_t* begin() { return mem_; }
    uint8_t* end() { return mem_ + bytes_; }
    uint8_t* origin() { return mem_ + vb_ * step() + hb_; }
    uint8_t& at(int r, int c) { return origin()[r * step() + c]; }

  private:
    int w_, h_, hb_, vb_;
    size_t bytes_ = 0, map_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* mem_ = nullptr;
};

// The rules, written once here from the arithmetic of the filters: the
// ceiling of a mean, and the triangle filter as weights 3/4 and 1/4 per
// direction (9, 3, 3, 1 sixteenths in two directions).
uint8_t mean_up(int sum, int count) { return static_cast<uint8_t>(std::ceil(sum / double(count))); }

template <typename P>
uint8_t up_h2v1_rule(P& s, int y, int x) {
    const int i = x / 2, side = (x & 1) ? i + 1 : i - 1;
    const int bias = (x & 1) ? 2 : 1;
    return static_cast<uint8_t>((3 * s.at(y, i) + s.at(y, side) + bias) / 4);
}

template <typename P>
uint8_t up_h2v2_rule(P& s, int y, int x) {
    const int ni = y / 2, fi = (y & 1) ? ni + 1 : ni - 1;
    const int nj = x / 2, fj = (x & 1) ? nj + 1 : nj - 1;
    const int sum = 9 * s.at(ni, nj) + 3 * s.at(fi, nj) + 3 * s.at(ni, fj) + s.at(fi, fj);
    return static_cast<uint8_t>((sum + ((x & 1) ? 7 : 8)) / 16);
}

void fill_random(std::vector<uint8_t>& v, std::mt19937& rng) {
    // Mostly random, with runs of extremes where rounding and packing matter.
    for (auto& b : v) {
        const unsigned r = rng();
        b = (r & 7) == 0 ? 255 : (r & 7) == 1 ? 0 : static_cast<uint8_t>(r >> 8);
    }
}

}  // namespace

TEST(Sampling, DownWorkedValues) {
    struct Pair { uint8_t a, b, want; } pairs[] = {{10, 11, 11}, {0, 255, 128}, {254, 255, 255}, {7, 7, 7}};
    for (const Pair& p : pairs) {
        const uint8_t src[2] = {p.a, p.b};
        uint8_t d = 0;
        ASSERT_EQ(vktiSampleDownH2V1_JPEG_8u_C1R(src, 2, {2, 1}, &d, 1, {1, 1}), vktOk);
        EXPECT_EQ(d, p.want) << int(p.a) << "," << int(p.b);
    }
    // Blocks of four round upward (bias 3): round-to-nearest would give 0, 1, 1
    // for the first three.
    struct Quad { uint8_t s[4], want; } quads[] = {
        {{0, 0, 0, 1}, 1}, {{0, 1, 1, 1}, 1}, {{1, 1, 1, 2}, 2}, {{77, 77, 77, 77}, 77}, {{255, 255, 255, 255}, 255}};
    for (const Quad& q : quads) {
        const uint8_t src[4] = {q.s[0], q.s[1], q.s[2], q.s[3]};  // rows of two
        uint8_t d = 0;
        ASSERT_EQ(vktiSampleDownH2V2_JPEG_8u_C1R(src, 2, {2, 2}, &d, 1, {1, 1}), vktOk);
        EXPECT_EQ(d, q.want);
    }
    // The same bias at every position: a row of identical pairs gives
    // identical outputs (no alternating pattern).
    std::vector<uint8_t> row(64), two(128);
    for (int i = 0; i < 64; ++i) row[i] = static_cast<uint8_t>(i & 1);        // pairs (0,1)
    for (int i = 0; i < 128; ++i) two[i] = static_cast<uint8_t>(i < 64 && (i & 1));  // one 1 per block
    uint8_t out[32];
    ASSERT_EQ(vktiSampleDownH2V1_JPEG_8u_C1R(row.data(), 64, {64, 1}, out, 32, {32, 1}), vktOk);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(out[x], 1) << x;
    ASSERT_EQ(vktiSampleDownH2V2_JPEG_8u_C1R(two.data(), 64, {64, 2}, out, 32, {32, 1}), vktOk);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(out[x], 1) << x;
}

TEST(Sampling, UpWorkedValues) {
    // Horizontal doubling around i = 1 of a three-sample source row.
    struct Case { uint8_t l, c, r, even, odd; } cases[] = {
        {0, 255, 255, 191, 255}, {255, 0, 0, 64, 0}, {2, 0, 2, 0, 1}};
    for (const Case& t : cases) {
        Plane s(3, 1);
        s.at(0, -1) = s.at(0, 3) = 99;
        s.at(0, 0) = t.l; s.at(0, 1) = t.c; s.at(0, 2) = t.r;
        uint8_t d[6];
        ASSERT_EQ(vktiSampleUpH2V1_JPEG_8u_C1R(s.origin(), s.step(), {3, 1}, d, 6, {6, 1}), vktOk);
        EXPECT_EQ(d[2], t.even);
        EXPECT_EQ(d[3], t.odd);
    }
    // Two-by-two: the far-row samples on both sides of i hold 8, all else 0.
    {
        Plane s(3, 3);
        std::fill(s.mem.begin(), s.mem.end(), 0);
        // Destination row 2 (even): near row 1, far row 0. Around i = 1.
        s.at(0, 0) = 8; s.at(0, 2) = 8;
        uint8_t d[6 * 6];
        ASSERT_EQ(vktiSampleUpH2V2_JPEG_8u_C1R(s.origin(), s.step(), {3, 3}, d, 6, {6, 6}), vktOk);
        EXPECT_EQ(d[2 * 6 + 2], 1);  // (8 + 8) >> 4
        EXPECT_EQ(d[2 * 6 + 3], 0);  // (8 + 7) >> 4
    }
    // A single 255 among zeros: 143 at the four nearest destination samples,
    // 48 or 16 at the others it reaches.
    {
        Plane s(3, 3);
        std::fill(s.mem.begin(), s.mem.end(), 0);
        s.at(1, 1) = 255;
        uint8_t d[36];
        ASSERT_EQ(vktiSampleUpH2V2_JPEG_8u_C1R(s.origin(), s.step(), {3, 3}, d, 6, {6, 6}), vktOk);
        const uint8_t want[6][6] = {{0, 0, 0, 0, 0, 0},     {0, 16, 48, 48, 16, 0},
                                    {0, 48, 143, 143, 48, 0}, {0, 48, 143, 143, 48, 0},
                                    {0, 16, 48, 48, 16, 0}, {0, 0, 0, 0, 0, 0}};
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(d[y * 6 + x], want[y][x]) << y << "," << x;
    }
    // A constant plane, border included, stays constant.
    for (int v : {0, 1, 128, 254, 255}) {
        Plane s(5, 4);
        std::fill(s.mem.begin(), s.mem.end(), static_cast<uint8_t>(v));
        uint8_t d[10 * 8];
        ASSERT_EQ(vktiSampleUpH2V2_JPEG_8u_C1R(s.origin(), s.step(), {5, 4}, d, 10, {10, 8}), vktOk);
        for (uint8_t b : d) ASSERT_EQ(b, v);
        ASSERT_EQ(vktiSampleUpH2V1_JPEG_8u_C1R(s.origin(), s.step(), {5, 4}, d, 10, {10, 4}), vktOk);
        for (int i = 0; i < 40; ++i) ASSERT_EQ(d[i], v);
    }
}

// The border is read, and only the border: row 0 reads the row above, the
// last row of an even height the row below; column 0 the column to the left,
// the last odd column the column to the right.
TEST(Sampling, UpReadsTheBorder) {
    Plane s(4, 3);
    std::fill(s.mem.begin(), s.mem.end(), 0);
    for (int c = -1; c <= 4; ++c) s.at(-1, c) = 160, s.at(3, c) = 32;
    for (int r = -1; r <= 3; ++r) s.at(r, -1) = 64, s.at(r, 4) = 128;
    uint8_t d[8 * 6];
    ASSERT_EQ(vktiSampleUpH2V2_JPEG_8u_C1R(s.origin(), s.step(), {4, 3}, d, 8, {8, 6}), vktOk);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(d[y * 8 + x], up_h2v2_rule(s, y, x)) << y << "," << x;
    EXPECT_EQ(d[0 * 8 + 3], (4 * 160 + 7) >> 4);  // only the far (upper border) row is non-zero
    EXPECT_EQ(d[5 * 8 + 3], (4 * 32 + 7) >> 4);   // lower border row
    uint8_t e[8 * 3];
    ASSERT_EQ(vktiSampleUpH2V1_JPEG_8u_C1R(s.origin(), s.step(), {4, 3}, e, 8, {8, 3}), vktOk);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(e[y * 8 + 0], (64 + 1) >> 2);
        EXPECT_EQ(e[y * 8 + 7], (128 + 2) >> 2);
        for (int x = 1; x < 7; ++x) EXPECT_EQ(e[y * 8 + x], 0);
    }
}

// Every form of every row kernel against the rules, at widths 1..130 (past
// three AVX2 registers) and every alignment residue, with guard bytes around
// the destination.
TEST(Sampling, EveryFormWidthAndAlignment) {
    std::mt19937 rng(vkt_test::test_seed());
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::SamplingKernels k = vkt::select_sampling(isa);
        const std::string name = vkt_test::isa_name(isa);
        for (int w = 1; w <= 130; ++w) {
            for (size_t a = 0; a < 32; a += (w < 40 ? 1 : 5)) {
                // Down-sampling: exactly 2w source bytes per row, at residue a,
                // at the very end of their heap blocks.
                std::vector<uint8_t> r0(2 * static_cast<size_t>(w) + a), r1(2 * static_cast<size_t>(w) + (a * 3) % 16);
                fill_random(r0, rng);
                fill_random(r1, rng);
                const uint8_t* s0 = r0.data() + a;
                const uint8_t* s1 = r1.data() + (a * 3) % 16;
                Guarded d(static_cast<size_t>(w), (a * 7) % 32);
                k.down_h2v1(s0, d.data(), w);
                ASSERT_TRUE(d.guards_intact()) << name << " w=" << w;
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(d.data()[x], mean_up(s0[2 * x] + s0[2 * x + 1], 2)) << name << " w=" << w << " x=" << x;
                Guarded d2(static_cast<size_t>(w), (a * 5) % 32);
                k.down_h2v2(s0, s1, d2.data(), w);
                ASSERT_TRUE(d2.guards_intact()) << name << " w=" << w;
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(d2.data()[x], mean_up(s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1], 4))
                        << name << " w=" << w << " x=" << x;

                // Up-sampling: a plane of two rows with its border.
                const int sw = (w + 1) / 2;
                Plane p(sw + static_cast<int>(a), 2);
                fill_random(p.mem, rng);
                Guarded u(static_cast<size_t>(w), (a * 3) % 32);
                // Shift the source origin by a to vary its alignment.
                const uint8_t* srow = p.origin() + a;
                k.up_h2v1(srow, u.data(), w);
                ASSERT_TRUE(u.guards_intact()) << name << " w=" << w;
                for (int x = 0; x < w; ++x) {
                    const int i = x / 2, side = (x & 1) ? i + 1 : i - 1, bias = (x & 1) ? 2 : 1;
                    ASSERT_EQ(u.data()[x], (3 * srow[i] + srow[side] + bias) / 4) << name << " w=" << w << " x=" << x;
                }
                Guarded u2(static_cast<size_t>(w), (a * 11) % 32);
                const uint8_t* frow = srow + p.step();
                k.up_h2v2(srow, frow, u2.data(), w);
                ASSERT_TRUE(u2.guards_intact()) << name << " w=" << w;
                for (int x = 0; x < w; ++x) {
                    const int j = x / 2, fj = (x & 1) ? j + 1 : j - 1;
                    const int sum = 9 * srow[j] + 3 * frow[j] + 3 * srow[fj] + frow[fj];
                    ASSERT_EQ(u2.data()[x], (sum + ((x & 1) ? 7 : 8)) / 16) << name << " w=" << w << " x=" << x;
                }
            }
        }
    }
}

// Whole regions through the exported functions, with the smallest source the
// destination accepts held in a block of exactly that size (so any read past
// it is caught), odd and even extents, and destination steps larger than the
// row whose extra bytes must keep their contents.
TEST(Sampling, RegionsWithMinimalSource) {
    std::mt19937 rng(vkt_test::test_seed() + 1);
    const int sizes[] = {1, 2, 3, 5, 7, 8, 17, 40, 67};
    for (int W : sizes) {
        for (int H : {1, 2, 3, 5, 6, 7}) {
            const int dstep = W + 5;
            // Down-sampling: exactly 2W x H (H2V1) or 2W x 2H (H2V2) samples.
            for (int v = 1; v <= 2; ++v) {
                const int sw = 2 * W, sh = v * H;
                std::vector<uint8_t> src(static_cast<size_t>(sw * sh));
                fill_random(src, rng);
                Guarded d(static_cast<size_t>(dstep * H));
                const vktResult st =
                    v == 1 ? vktiSampleDownH2V1_JPEG_8u_C1R(src.data(), sw, {sw, sh}, d.data(), dstep, {W, H})
                           : vktiSampleDownH2V2_JPEG_8u_C1R(src.data(), sw, {sw, sh}, d.data(), dstep, {W, H});
                ASSERT_EQ(st, vktOk);
                ASSERT_TRUE(d.guards_intact());
                for (int y = 0; y < H; ++y) {
                    for (int x = 0; x < W; ++x) {
                        int sum = 0;
                        for (int r = 0; r < v; ++r)
                            sum += src[(v * y + r) * sw + 2 * x] + src[(v * y + r) * sw + 2 * x + 1];
                        ASSERT_EQ(d.data()[y * dstep + x], mean_up(sum, 2 * v)) << v << " " << W << "x" << H;
                    }
                    for (int x = W; x < dstep; ++x) ASSERT_EQ(d.data()[y * dstep + x], Guarded::kFill);
                }
            }
            // Up-sampling: the smallest source accepted, W/2 x H or W/2 x H/2
            // samples (at least one), with its one-sample border left and right
            // and (two-by-two only) above and below, ending at a page that
            // cannot be read. With an odd extent the border stands in for the
            // last column or row (3x2 from 1x1 reads the sample and its border).
            for (int v = 1; v <= 2; ++v) {
                const int sw = std::max(1, W / 2), sh = v == 1 ? H : std::max(1, H / 2);
                PageEndPlane s(sw, sh, 1, v - 1);
                ASSERT_TRUE(s.ok());
                std::vector<uint8_t> bytes(static_cast<size_t>(s.end() - s.begin()));
                fill_random(bytes, rng);
                std::copy(bytes.begin(), bytes.end(), s.begin());
                Guarded d(static_cast<size_t>(dstep * H));
                const vktResult st =
                    v == 1 ? vktiSampleUpH2V1_JPEG_8u_C1R(s.origin(), s.step(), {sw, sh}, d.data(), dstep, {W, H})
                           : vktiSampleUpH2V2_JPEG_8u_C1R(s.origin(), s.step(), {sw, sh}, d.data(), dstep, {W, H});
                ASSERT_EQ(st, vktOk);
                ASSERT_TRUE(d.guards_intact());
                for (int y = 0; y < H; ++y) {
                    // Every column is written, an odd last one included.
                    for (int x = 0; x < W; ++x)
                        ASSERT_EQ(d.data()[y * dstep + x], v == 1 ? up_h2v1_rule(s, y, x) : up_h2v2_rule(s, y, x))
                            << v << " " << W << "x" << H << " at " << y << "," << x;
                    for (int x = W; x < dstep; ++x) ASSERT_EQ(d.data()[y * dstep + x], Guarded::kFill);
                }
            }
        }
    }
}

// The same source bytes at any address give the same output.
TEST(Sampling, SourceAlignmentDoesNotMatter) {
    std::mt19937 rng(vkt_test::test_seed() + 2);
    const int W = 45, H = 3, sw = 2 * W, sh = 2 * H;
    std::vector<uint8_t> ref(static_cast<size_t>(sw * sh));
    fill_random(ref, rng);
    std::vector<uint8_t> first;
    for (size_t a = 0; a < 32; ++a) {
        std::vector<uint8_t> buf(ref.size() + 32);
        std::copy(ref.begin(), ref.end(), buf.begin() + static_cast<ptrdiff_t>(a));
        std::vector<uint8_t> out(static_cast<size_t>(W * H * 2));
        ASSERT_EQ(vktiSampleDownH2V2_JPEG_8u_C1R(buf.data() + a, sw, {sw, sh}, out.data(), W, {W, H}), vktOk);
        ASSERT_EQ(vktiSampleDownH2V1_JPEG_8u_C1R(buf.data() + a, sw, {sw, sh}, out.data() + W * H, W, {W, H}), vktOk);
        if (a == 0) first = out;
        ASSERT_EQ(out, first) << a;
    }
}

// A source extent smaller than what the destination reads is refused with
// vktErrSize (after every other check), and nothing is written. Down-sampling
// an odd source width is accepted once the caller counts the padding column
// in; up-sampling accepts the source whose border holds the last column or
// row that an odd destination extent reads, and refuses one sample less.
TEST(Sampling, SourceTooSmallIsRefused) {
    std::vector<uint8_t> src(64 * 64, 9);
    const uint8_t* s = src.data() + 64 + 1;
    struct Case { int fn; vktiExtent ss, ds; vktResult want; } cases[] = {
        {0, {9, 4}, {5, 4}, vktErrSize}, {0, {10, 4}, {5, 4}, vktOk}, {0, {10, 3}, {5, 4}, vktErrSize},
        {1, {9, 8}, {5, 4}, vktErrSize}, {1, {10, 7}, {5, 4}, vktErrSize}, {1, {10, 8}, {5, 4}, vktOk},
        // H2V1, W = 9 reads columns -1..4: column 4 is the border of a source 4 wide.
        {2, {3, 4}, {9, 4}, vktErrSize}, {2, {4, 4}, {9, 4}, vktOk}, {2, {5, 4}, {9, 4}, vktOk},
        {2, {4, 3}, {9, 4}, vktErrSize}, {2, {4, 4}, {8, 4}, vktOk}, {2, {3, 4}, {8, 4}, vktErrSize},
        {2, {1, 1}, {3, 1}, vktOk}, {2, {1, 1}, {4, 1}, vktErrSize}, {2, {1, 2}, {1, 2}, vktOk},
        // H2V2, 9x9 reads rows and columns -1..4.
        {3, {3, 4}, {9, 9}, vktErrSize}, {3, {4, 3}, {9, 9}, vktErrSize}, {3, {4, 4}, {9, 9}, vktOk},
        {3, {5, 5}, {9, 9}, vktOk}, {3, {5, 5}, {10, 10}, vktOk}, {3, {5, 4}, {10, 10}, vktErrSize},
        {3, {1, 1}, {3, 2}, vktOk}, {3, {1, 1}, {3, 3}, vktOk}, {3, {1, 1}, {2, 3}, vktOk},
        {3, {1, 1}, {3, 4}, vktErrSize}, {3, {1, 1}, {4, 3}, vktErrSize}, {3, {1, 1}, {1, 1}, vktOk},
    };
    for (const Case& c : cases) {
        Guarded g(64 * 64);
        vktResult st = 0;
        switch (c.fn) {
            case 0: st = vktiSampleDownH2V1_JPEG_8u_C1R(s, 64, c.ss, g.data(), 64, c.ds); break;
            case 1: st = vktiSampleDownH2V2_JPEG_8u_C1R(s, 64, c.ss, g.data(), 64, c.ds); break;
            case 2: st = vktiSampleUpH2V1_JPEG_8u_C1R(s, 64, c.ss, g.data(), 64, c.ds); break;
            case 3: st = vktiSampleUpH2V2_JPEG_8u_C1R(s, 64, c.ss, g.data(), 64, c.ds); break;
        }
        EXPECT_EQ(st, c.want) << c.fn << " " << c.ss.width << "x" << c.ss.height << " -> " << c.ds.width << "x" << c.ds.height;
        if (c.want != vktOk) EXPECT_TRUE(g.untouched());
        else EXPECT_EQ(g.data()[0], 9);
    }
}

// Argument checks in their order; a failed check writes nothing.
TEST(Sampling, ArgumentChecks) {
    using Fn = vktResult (*)(const uint8_t*, int32_t, vktiExtent, uint8_t*, int32_t, vktiExtent);
    const Fn fns[] = {vktiSampleDownH2V1_JPEG_8u_C1R, vktiSampleDownH2V2_JPEG_8u_C1R,
                      vktiSampleUpH2V1_JPEG_8u_C1R, vktiSampleUpH2V2_JPEG_8u_C1R};
    std::vector<uint8_t> src(40 * 40, 1);
    const uint8_t* s = src.data() + 41;
    Guarded d(16 * 16);
    uint8_t* o = d.data();
    struct Case { const uint8_t* s; int32_t ss; vktiExtent sz; uint8_t* d; int32_t ds; vktiExtent dz; vktResult want; } cases[] = {
        {nullptr, 0, {0, 0}, nullptr, 0, {0, 0}, vktErrNullPtr},   // null src before a bad step
        {s, 0, {0, 0}, nullptr, 0, {0, 0}, vktErrStep},          // srcStep before the extents and dst
        {s, -40, {8, 8}, o, 16, {4, 4}, vktErrStep},
        {s, 40, {0, 8}, nullptr, 16, {4, 4}, vktErrSize},        // srcSize before a null dst
        {s, 40, {8, -1}, o, 16, {4, 4}, vktErrSize},
        {s, 40, {8, 8}, nullptr, 0, {0, 0}, vktErrNullPtr},
        {s, 40, {8, 8}, o, 0, {0, 0}, vktErrStep},
        {s, 40, {8, 8}, o, 16, {0, 4}, vktErrSize},
        {s, 40, {8, 8}, o, 16, {4, 0}, vktErrSize},
    };
    for (Fn fn : fns) {
        for (const Case& c : cases) {
            EXPECT_EQ(fn(c.s, c.ss, c.sz, c.d, c.ds, c.dz), c.want);
            EXPECT_TRUE(d.untouched());
        }
    }
}
