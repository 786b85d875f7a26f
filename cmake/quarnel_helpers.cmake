# One test executable per source in SOURCES (each NAME_test.cpp becomes NAME_test),
# linked against LIBS and GoogleTest, with the shared case_name.hpp in reach.
# Each CTest name is the GoogleTest name alone: the printed parameter value that
# discovery would otherwise add holds raw bytes, pointers among them.
#   quarnel_add_tests(LIBS lib... SOURCES file...)
function(quarnel_add_tests)
  if(NOT QUARNEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LIBS;SOURCES")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/orv-support/tests")
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  endforeach()
endfunction()
