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

// The zigzag order (T.81 Figure A.6) and the T.81 Annex K.3 luminance DC
// and AC tables, for building streams and tables that real codecs use.
inline const int kZZ[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline const uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
inline const uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline const uint8_t kAcBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
inline const uint8_t kAcVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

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
