// Replacements of the global operator new and delete that count the bytes
// held (see counting_heap.h).
#include "counting_heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_live{0}, g_peak{0};
}

namespace counting_heap {
size_t reset_peak() {
    const size_t now = g_live.load();
    g_peak.store(now);
    return now;
}
size_t peak() { return g_peak.load(); }
}  // namespace counting_heap

// A 16-byte header keeps the size (and the alignment of the block).
void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const size_t live = g_live.fetch_add(n) + n;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // (Through an integer: the compiler must not take the block for the
    // caller's array, which starts 16 bytes further on.)
    char* b = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) - 16);
    g_live.fetch_sub(*reinterpret_cast<size_t*>(b));
    std::free(b);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void* operator new[](size_t n) { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
