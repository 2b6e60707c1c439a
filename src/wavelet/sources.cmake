vkt_library_sources(wavelet.cpp)
