vkt_library_sources(wavelet.cpp wavelet_sse2.cpp wavelet_avx2.cpp wavelet_avx512.cpp wavelet_neon.cpp)
