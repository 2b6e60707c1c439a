vkt_library_sources(sampling.cpp)
