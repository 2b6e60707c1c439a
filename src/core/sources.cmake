vkt_library_sources(cpu.cpp version.cpp primitives.cpp)
