vkt_library_sources(decode_tables.cpp decode_blocks.cpp)
