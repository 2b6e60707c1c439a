// Helpers shared by the fuzz targets: a reader that takes typed values from
// the fuzzer's bytes, heap buffers of exactly the size a call may touch (so
// that AddressSanitizer reports any access outside them), and a check macro
// that aborts with a message, which libFuzzer records as a crash.
#ifndef VKT_FUZZ_COMMON_H
#define VKT_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/standard_tables.h"
#include "vkt.h"

#define FUZZ_CHECK(cond)                                                          \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__,       \
                         __LINE__, #cond);                                        \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

namespace vkt_fuzz {

// Takes values from the front of the input; once it is used up every value
// is 0, so any input is a valid (if short) description of a call.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t u8() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // A value in lo..hi (inclusive), from one or two bytes.
    int32_t range(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1;
        const uint32_t v = span > 256 ? u16() : u8();
        return lo + static_cast<int32_t>(v % span);
    }
    bool flag() { return u8() & 1; }
    size_t left() const { return n_; }
    const uint8_t* rest() const { return p_; }
    void bytes(uint8_t* dst, size_t len) {
        for (size_t i = 0; i < len; ++i) dst[i] = u8();
    }
    void skip_all() { p_ += n_; n_ = 0; }

  private:
    const uint8_t* p_;
    size_t n_;
};

// A small deterministic generator for filling buffers when the input is used
// up (splitmix64).
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

  private:
    uint64_t s_;
};

// A heap block of exactly `bytes` bytes (none for 0: malloc(0) under ASan
// gives a block that reports any access). origin() is the element the call is
// given; it may lie inside the block (for rows that are read at negative
// offsets).
class Exact {
  public:
    Exact() = default;
    Exact(size_t bytes, ptrdiff_t origin_offset = 0)
        : bytes_(bytes), off_(origin_offset) {
        base_ = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 0));
        if (!base_) base_ = static_cast<uint8_t*>(std::malloc(1));
    }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    Exact(Exact&& o) noexcept { *this = std::move(o); }
    Exact& operator=(Exact&& o) noexcept {
        if (this != &o) {
            std::free(base_);
            base_ = o.base_;
            bytes_ = o.bytes_;
            off_ = o.off_;
            o.base_ = nullptr;
            o.bytes_ = 0;
        }
        return *this;
    }
    ~Exact() { std::free(base_); }
    uint8_t* base() { return base_; }
    const uint8_t* base() const { return base_; }
    size_t size() const { return bytes_; }
    uint8_t* origin() { return base_ + off_; }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(origin());
    }
    void fill(Reader& in, Rng& rng) {
        for (size_t i = 0; i < bytes_; ++i)
            base_[i] = in.left() ? in.u8() : static_cast<uint8_t>(rng.next());
    }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(base_, base_ + bytes_); }
    bool same(const std::vector<uint8_t>& s) const {
        return s.size() == bytes_ && (bytes_ == 0 || std::memcmp(s.data(), base_, bytes_) == 0);
    }

  private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
    ptrdiff_t off_ = 0;
};

// The bytes a region touches: rows rowLo..rowHi (relative to the region's
// origin, step bytes apart) and, in each, the bytes colLo..colHi (relative to
// the row start). A step below 1 is an argument error; the region is then
// given one row so that the call has real memory to (not) touch.
struct Span {
    ptrdiff_t lo, hi;  // inclusive byte offsets from the origin
};
inline Span region_span(int32_t step, int64_t rowLo, int64_t rowHi, int64_t colLo, int64_t colHi) {
    if (step < 1) { rowLo = rowHi = 0; step = 1; }
    if (rowHi < rowLo) rowHi = rowLo;
    if (colHi < colLo) colHi = colLo;
    return Span{static_cast<ptrdiff_t>(rowLo * step + colLo), static_cast<ptrdiff_t>(rowHi * step + colHi)};
}
inline Exact region_buffer(const Span& s, Reader& in, Rng& rng) {
    Exact e(static_cast<size_t>(s.hi - s.lo + 1), -s.lo);
    e.fill(in, rng);
    return e;
}

// Row step from the input: mostly sensible (the row length plus 0..7 or
// 0..63 bytes, odd ones included), sometimes smaller than the row, 0, or
// negative.
inline int32_t pick_step(Reader& in, int32_t rowBytes) {
    const uint8_t sel = in.u8();
    switch (sel & 7) {
        case 0: return -static_cast<int32_t>(in.u8());          // 0 or negative
        case 1: return 1 + in.range(0, rowBytes > 1 ? rowBytes - 1 : 0);  // rows overlap
        case 2: return rowBytes + in.range(0, 63);
        default: return rowBytes + in.range(0, 7);
    }
}

// Extent component from the input: mostly 1..max, sometimes 0 or negative.
inline int32_t pick_extent(Reader& in, int32_t max) {
    const uint8_t sel = in.u8();
    if ((sel & 15) == 0) return -static_cast<int32_t>(in.u8() & 3);
    return 1 + in.range(0, max - 1);
}

// The zigzag order and the Annex K.3 luminance DC and AC tables, for
// building streams and tables that real codecs use.
constexpr auto& kZZ = vkt_test::kZigzag;
constexpr auto& kDcBits = vkt_test::kDcLumaBits;
constexpr auto& kDcVals = vkt_test::kDcLumaVals;
constexpr auto& kAcBits = vkt_test::kAcLumaBits;
constexpr auto& kAcVals = vkt_test::kAcLumaVals;

inline bool known_status(vktResult r) {
    switch (r) {
        case vktOk: case vktWarnDivByZero: case vktWarnMarker: case vktErrRange:
        case vktErrSize: case vktErrNullPtr: case vktErrStep: case vktErrShortBuffer:
        case vktErrHuffValue: case vktErrHuffTable:
            return true;
        default:
            return false;
    }
}

}  // namespace vkt_fuzz

#endif
