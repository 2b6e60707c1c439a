// Test helpers shared by every family: seeded random data, buffers with
// guard bytes on both sides, and the instruction-set levels to run each
// kernel at.
#ifndef VKT_TESTS_COMMON_HARNESS_H
#define VKT_TESTS_COMMON_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vkt_test {

// Instruction-set masks to test: scalar only, then each level this CPU runs.
std::vector<unsigned> isa_levels();
std::string isa_name(unsigned isa);

// Seed for random tests: VKT_TEST_SEED from the environment if set (to replay
// a failure), else a fixed default. Tests print it on failure.
uint32_t test_seed();

// A byte buffer with kGuard sentinel bytes before and after the usable part.
// data() may be offset by 0..63 bytes from a 64-byte boundary to test every
// alignment residue.
class Guarded {
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;
    Guarded(size_t bytes, size_t misalign = 0, uint8_t fill = kFill);
    uint8_t* data() { return base_ + kGuard + misalign_; }
    const uint8_t* data() const { return base_ + kGuard + misalign_; }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(data());
    }
    // Element i of the usable part seen as an array of T, at any alignment.
    template <typename T>
    T get(size_t i) const {
        T v;
        std::memcpy(&v, data() + i * sizeof(T), sizeof(T));
        return v;
    }
    template <typename T>
    void set(size_t i, T v) {
        std::memcpy(data() + i * sizeof(T), &v, sizeof(T));
    }
    size_t size() const { return bytes_; }
    // True when every byte outside [data(), data() + size()) still holds the
    // fill value.
    bool guards_intact() const;
    // True when every byte of the usable part still holds the fill value.
    bool untouched() const;

  private:
    std::vector<uint8_t> store_;
    uint8_t* base_;
    size_t bytes_, misalign_;
    uint8_t fill_;
};

}  // namespace vkt_test

#endif
