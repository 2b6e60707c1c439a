// The heap through operator new, counted: programs linked with
// counting_heap.cpp replace the global operator new and delete with forms
// that keep each block's size in a 16-byte header and count the bytes held.
#ifndef VKT_TESTS_CODEC_COUNTING_HEAP_H
#define VKT_TESTS_CODEC_COUNTING_HEAP_H

#include <cstddef>

namespace counting_heap {
// Starts a new peak at the bytes held now, and returns them.
size_t reset_peak();
// The most bytes held at once since the last reset_peak.
size_t peak();
}  // namespace counting_heap

#endif
