vkt_library_sources(color.cpp color_api.cpp color_sse2.cpp color_avx2.cpp color_avx512.cpp color_neon.cpp)
