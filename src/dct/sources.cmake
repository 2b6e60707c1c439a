vkt_library_sources(dct.cpp)
