// Owning wrappers of the library's Huffman objects (built by ...InitAlloc,
// released by the shared ...Free function).
#ifndef VKT_TOOLS_HUFF_OBJECTS_H
#define VKT_TOOLS_HUFF_OBJECTS_H

#include <cstdint>
#include <cstring>
#include <utility>

#include "vkt.h"

namespace vktc {

template <typename T>
class Owned {
public:
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Owned() { reset(); }
    void reset() {
        // One release function serves all four object types.
        if (p_) vktiDecodeHuffmanSpecFree_JPEG_8u(reinterpret_cast<vktiDecodeHuffmanSpec*>(p_));
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T** out() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// The one place where the codec looks inside the core library's Huffman
// reader state. Its 12 bytes are a documented layout that a caller may keep
// in memory of its own: the bit accumulator `acc` (unsigned 32-bit; bytes
// enter from the right, so the oldest unread bit is bit nBits - 1), `nBits`
// (signed 32-bit, 0..32 unread bits in acc; the bits above are stale) and
// `eobRun` (signed 32-bit, the pending end-of-band run of the progressive
// AC decoders). The speculative scan decoder (decode_threads.cpp) compares
// two readers by these fields and moves one reader's position into another.
struct ReaderFields {
    uint32_t acc;
    int32_t nBits;
    int32_t eobRun;
    static ReaderFields of(const vktiDecodeHuffmanState* s) {
        ReaderFields r;
        std::memcpy(&r, s, sizeof r);
        return r;
    }
    void storeInto(vktiDecodeHuffmanState* s) const { std::memcpy(s, this, sizeof *this); }
    // The bits still to be read are equal (stale bits above nBits ignored).
    bool sameUnread(const ReaderFields& o) const {
        if (nBits != o.nBits || eobRun != o.eobRun) return false;
        const uint32_t mask = nBits >= 32 ? ~0u : (nBits <= 0 ? 0u : (1u << nBits) - 1);
        return ((acc ^ o.acc) & mask) == 0;
    }
};
static_assert(sizeof(ReaderFields) == 12, "the reader state is 12 bytes");

using DecSpec = Owned<vktiDecodeHuffmanSpec>;
using DecState = Owned<vktiDecodeHuffmanState>;
using EncSpec = Owned<vktiEncodeHuffmanSpec>;
using EncState = Owned<vktiEncodeHuffmanState>;

// The bits a block encoder holds back between calls (0 to 7 of them, not
// yet a whole byte), read from the writer state. Its layout is part of the
// core library's contract: first `acc`, unsigned 32-bit, with the pending
// bits left-aligned at bit 23, then `nBits`, signed 32-bit. This is the one
// place the codec looks inside the object; the band splice needs it to join
// pieces of a scan that were coded apart. `bits` holds the pending bits
// right-aligned.
struct PendingBits {
    uint32_t bits = 0;
    int n = 0;
};
inline PendingBits pending_bits(const vktiEncodeHuffmanState* s) {
    uint32_t acc;
    int32_t n;
    std::memcpy(&acc, s, 4);
    std::memcpy(&n, reinterpret_cast<const unsigned char*>(s) + 4, 4);
    PendingBits p;
    if (n > 0 && n < 8) {
        p.n = n;
        p.bits = (acc >> (24 - n)) & ((1u << n) - 1);
    }
    return p;
}

}  // namespace vktc

#endif
