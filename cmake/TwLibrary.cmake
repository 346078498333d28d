# tw_static_library(name DIR dir LIBS libs...)
# One static library from every .cpp under dir (recursively); headers are
# included as "folder/file.h" relative to lib/ or the project root.
function(tw_static_library name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  if(NOT srcs)
    # An area with headers only so far still gives a target to link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/lib
                               ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/lib
                             ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# tw_gtest(name SOURCES files... LIBS libs...)
# A GoogleTest binary. ctest runs its cases one process each, but the binary
# also runs them all in one: a case that changes process state (environment,
# working folder, umask, signals, limits, the logger) puts it back, and the
# main from tests/support fails a case that does not.
function(tw_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tw_test_main tw_test_support
                        GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
endfunction()
