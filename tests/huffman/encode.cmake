# libjpeg-turbo reads back files written with the encoder's tables and data.
find_package(JPEG REQUIRED)
vkt_add_test(huffman_encode_libjpeg ${CMAKE_CURRENT_LIST_DIR}/encode_libjpeg.cpp)
target_link_libraries(huffman_encode_libjpeg PRIVATE JPEG::JPEG)
