vkt_library_sources(color.cpp color_api.cpp)
