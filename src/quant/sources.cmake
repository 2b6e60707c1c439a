vkt_library_sources(level_shift.cpp level_shift_sse2.cpp level_shift_avx2.cpp level_shift_avx512.cpp level_shift_neon.cpp quant_tables.cpp block_quant.cpp block_quant_neon.cpp
                    block_quant_sse2.cpp block_quant_avx2.cpp block_quant_avx512.cpp)
