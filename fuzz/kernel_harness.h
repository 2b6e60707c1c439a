// Support for the row- and block-kernel fuzz targets. Every buffer a call is
// given is a heap block of exactly the bytes the call may touch (rows
// rowLo..rowHi of a region, each with the bytes colLo..colHi), so that
// AddressSanitizer reports any access outside them. After the call:
//   - an argument error leaves every buffer as it was and returns one of the
//     argument statuses;
//   - a valid call succeeds, leaves its sources as they were and, in its
//     destinations, changes only the bytes it is documented to write (the
//     rows and columns of the region; bytes between rows stay).
// One pointer of a call (chosen by the input) may be replaced by null.
#ifndef VKT_FUZZ_KERNEL_HARNESS_H
#define VKT_FUZZ_KERNEL_HARNESS_H

#include <memory>

#include "fuzz_common.h"

namespace vkt_fuzz {

class Harness {
  public:
    explicit Harness(Reader& in, uint64_t seed) : in_(in), rng_(seed) {
        const uint8_t n = in_.u8();
        nullOrdinal_ = (n & 0xF0) == 0xF0 ? (n & 15) : -1;
        misalign_ = in_.u8();
    }

    // A region buffer. Rows rowLo..rowHi, bytes colLo..colHi of each row (a
    // step below 1 gives a one-row block). `dst`: written rows wLo..wHi and
    // bytes wColLo..wColHi may change. `elem` > 1 lets the input move the
    // origin to an odd address.
    uint8_t* region(int32_t step, int64_t rowLo, int64_t rowHi, int64_t colLo, int64_t colHi,
                    size_t elem, bool dst, int64_t wLo = 0, int64_t wHi = -1, int64_t wColLo = 0,
                    int64_t wColHi = -1) {
        Span s = region_span(step, rowLo, rowHi, colLo, colHi);
        const bool odd = elem > 1 && (misalign_ >> (bufs_.size() & 7) & 1);
        auto b = std::make_unique<Buf>();
        b->mem = Exact(static_cast<size_t>(s.hi - s.lo + 1 + (odd ? 1 : 0)), -s.lo + (odd ? 1 : 0));
        b->mem.fill(in_, rng_);
        b->dst = dst;
        b->step = step < 1 ? 1 : step;
        b->origin = -s.lo + (odd ? 1 : 0);
        b->wLo = wLo; b->wHi = wHi; b->wColLo = wColLo; b->wColHi = wColHi;
        b->init = b->mem.snapshot();
        uint8_t* p = b->mem.origin();
        bufs_.push_back(std::move(b));
        return p;
    }
    // A plain block of `bytes` (a table, an 8x8 block).
    uint8_t* block(size_t bytes, bool dst) {
        return region(1, 0, 0, 0, static_cast<int64_t>(bytes) - 1, 1, dst, 0, dst ? 0 : -1, 0,
                      dst ? static_cast<int64_t>(bytes) - 1 : -1);
    }
    // Takes the "before" picture again after the caller has adjusted the
    // contents of the buffers.
    void resnap() {
        for (auto& b : bufs_) b->init = b->mem.snapshot();
    }
    // Passes a pointer through, or null if the input chose this one.
    template <typename T>
    T* P(T* p) {
        return ordinal_++ == nullOrdinal_ ? nullptr : p;
    }
    bool nulled() const { return nullOrdinal_ >= 0 && nullOrdinal_ < ordinal_; }

    // Checks the outcome. `valid`: the caller's own judgement that steps and
    // extents are in range (a null pointer chosen by the input is added here).
    void check(vktResult r, bool valid, bool allowWarnDiv = false) {
        FUZZ_CHECK(known_status(r));
        valid = valid && !nulled();
        if (!valid) {
            FUZZ_CHECK(r == vktErrNullPtr || r == vktErrStep || r == vktErrSize);
            if (nulled()) FUZZ_CHECK(r != vktOk);
            for (auto& b : bufs_) FUZZ_CHECK(b->mem.same(b->init));
            return;
        }
        FUZZ_CHECK(r == vktOk || (allowWarnDiv && r == vktWarnDivByZero));
        for (auto& b : bufs_) {
            if (!b->dst) { FUZZ_CHECK(b->mem.same(b->init)); continue; }
            const uint8_t* m = b->mem.base();
            for (size_t i = 0; i < b->mem.size(); ++i) {
                if (m[i] == b->init[i]) continue;
                const int64_t off = static_cast<int64_t>(i) - b->origin;
                bool inside = false;
                const int64_t t = off - b->wColLo;
                int64_t row = t >= 0 ? t / b->step : -((-t + b->step - 1) / b->step);
                if (row > b->wHi) row = b->wHi;
                for (; row >= b->wLo && !inside; --row) {
                    const int64_t c = off - row * b->step;
                    if (c > b->wColHi) break;
                    inside = c >= b->wColLo;
                }
                if (!inside) std::fprintf(stderr, "byte at offset %lld changed outside the written rows\n", static_cast<long long>(off));
                FUZZ_CHECK(inside);
            }
        }
    }
    Reader& in() { return in_; }

  private:
    struct Buf {
        Exact mem;
        bool dst = false;
        int32_t step = 1;
        ptrdiff_t origin = 0;
        int64_t wLo = 0, wHi = -1, wColLo = 0, wColHi = -1;
        std::vector<uint8_t> init;
    };
    Reader& in_;
    Rng rng_;
    std::vector<std::unique_ptr<Buf>> bufs_;
    int nullOrdinal_ = -1, ordinal_ = 0;
    uint8_t misalign_ = 0;
};

}  // namespace vkt_fuzz

#endif
