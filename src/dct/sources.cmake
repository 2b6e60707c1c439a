vkt_library_sources(dct.cpp dct_sse2.cpp dct_avx2.cpp dct_avx512.cpp dct_neon.cpp)
