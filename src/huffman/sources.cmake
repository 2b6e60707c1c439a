vkt_library_sources(release.cpp)
# The decoding and encoding halves list their own files.
foreach(half decode encode)
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/${half}.cmake")
    include("${CMAKE_CURRENT_LIST_DIR}/${half}.cmake")
  endif()
endforeach()
