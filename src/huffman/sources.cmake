vkt_library_sources(release.cpp)
