# vkt_cli_io: the tool's image files in strips (image_io) and its 5/3
# mosaic (dwt), a static archive with position-independent code. The tool's
# tests link it, and so does the Python module (its _read_image and
# _write_image are these readers and writers), which is why it is included
# from python/ too when the tool itself is not built. It links no codec:
# the codec library never sees it. The objects are also a library of their
# own (vkt_cli_io_objects) so that the statically linked tool can take them
# with libpng's archive instead of the shared libpng the archive brings.
if(NOT TARGET vkt_cli_io)
  find_package(PNG REQUIRED)
  add_library(vkt_cli_io_objects OBJECT "${CMAKE_CURRENT_LIST_DIR}/image_io.cpp" "${CMAKE_CURRENT_LIST_DIR}/dwt.cpp")
  target_include_directories(vkt_cli_io_objects PUBLIC "${CMAKE_CURRENT_LIST_DIR}"
    PRIVATE "${PROJECT_SOURCE_DIR}/include")
  # Headers and definitions of libpng only: an object library links nothing.
  target_link_libraries(vkt_cli_io_objects PRIVATE PNG::PNG)
  target_compile_options(vkt_cli_io_objects PRIVATE ${VKT_WARNINGS})
  set_target_properties(vkt_cli_io_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

  add_library(vkt_cli_io STATIC $<TARGET_OBJECTS:vkt_cli_io_objects>)
  target_include_directories(vkt_cli_io PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
  target_link_libraries(vkt_cli_io PUBLIC PNG::PNG)
endif()
