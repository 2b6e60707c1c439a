vkt_library_sources(encode.cpp encode_progressive.cpp stats.cpp optimal.cpp)
