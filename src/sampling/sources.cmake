vkt_library_sources(sampling.cpp sampling_sse2.cpp sampling_avx2.cpp sampling_avx512.cpp sampling_neon.cpp)
