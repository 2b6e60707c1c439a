// Owning wrappers of the library's Huffman objects (built by ...InitAlloc,
// released by the shared ...Free function).
#ifndef VKT_TOOLS_HUFF_OBJECTS_H
#define VKT_TOOLS_HUFF_OBJECTS_H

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

using DecSpec = Owned<vktiDecodeHuffmanSpec>;
using DecState = Owned<vktiDecodeHuffmanState>;
using EncSpec = Owned<vktiEncodeHuffmanSpec>;
using EncState = Owned<vktiEncodeHuffmanState>;

}  // namespace vktc

#endif
