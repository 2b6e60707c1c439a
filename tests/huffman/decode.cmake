# The JPEG test helper (marker walk, libjpeg's coefficients, files written by
# cjpeg/jpegtran at test time), for any test program that links it.
find_package(JPEG REQUIRED)
add_library(vkt_jpeg_ref STATIC ${CMAKE_CURRENT_LIST_DIR}/jpeg_ref.cpp)
target_link_libraries(vkt_jpeg_ref PUBLIC vkt_test_common JPEG::JPEG)
target_compile_options(vkt_jpeg_ref PRIVATE ${VKT_WARNINGS})

# The decoders against libjpeg on real files.
target_link_libraries(huffman_decode_jpeg_test PRIVATE vkt_jpeg_ref)
