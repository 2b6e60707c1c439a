# vkt_cli_io: the tool's image files in strips (image_io) and its 5/3
# mosaic (dwt), a static archive with position-independent code. The tool
# and its tests link it, and so does the Python module (its _read_image and
# _write_image are these readers and writers), which is why it is included
# from python/ too when the tool itself is not built. It links no codec:
# the codec library never sees it.
if(NOT TARGET vkt_cli_io)
  find_package(PNG REQUIRED)
  add_library(vkt_cli_io STATIC "${CMAKE_CURRENT_LIST_DIR}/image_io.cpp" "${CMAKE_CURRENT_LIST_DIR}/dwt.cpp")
  target_include_directories(vkt_cli_io PUBLIC "${CMAKE_CURRENT_LIST_DIR}"
    PRIVATE "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(vkt_cli_io PUBLIC PNG::PNG)
  target_compile_options(vkt_cli_io PRIVATE ${VKT_WARNINGS})
  set_target_properties(vkt_cli_io PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
