vkt_library_sources(encode.cpp encode_sse2.cpp encode_avx2.cpp encode_avx512.cpp encode_neon.cpp encode_progressive.cpp masks_progressive.cpp masks_progressive_avx512.cpp stats.cpp
                    optimal.cpp)
