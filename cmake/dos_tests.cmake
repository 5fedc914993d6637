# The tests of the DOS build (included by tests/CMakeLists.txt under DJGPP).
#
# The test programs run inside DOSBox (scripts/test-dos), not under CTest: here
# they are only built, GoogleTest from Debian's sources. Each gets an 8.3 name
# (test_gcr -> gcr.exe) and finds the fixtures in C:/TESTDATA, where
# scripts/test-dos puts them.
set(KORVATH_GTEST_SOURCE_DIR "/usr/src/googletest/googletest" CACHE PATH "GoogleTest sources")

# The folders whose tests are not about Linux and need no host process.
set(KORVATH_DOS_TEST_DIRS gcr image hostlogic iec simpc dos)
# Sources that start the programs as host processes: the whole-program runs of
# scripts/test-dos stand in for them.
set(KORVATH_DOS_HOST_ONLY_SOURCES convert_test.cpp)

add_library(dos_gtest STATIC
  ${KORVATH_GTEST_SOURCE_DIR}/src/gtest-all.cc
  ${PROJECT_SOURCE_DIR}/tests/dos/support/wide_strings.cpp)
target_include_directories(dos_gtest SYSTEM PUBLIC ${KORVATH_GTEST_SOURCE_DIR}/include
  PRIVATE ${KORVATH_GTEST_SOURCE_DIR})
target_compile_definitions(dos_gtest PUBLIC GTEST_HAS_PTHREAD=0)
target_compile_options(dos_gtest PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/dos/support/wide_strings.h")
add_library(dos_gtest_main STATIC ${KORVATH_GTEST_SOURCE_DIR}/src/gtest_main.cc)
target_link_libraries(dos_gtest_main PUBLIC dos_gtest)

function(korvath_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(srcs)
  foreach(src ${ARG_SOURCES})
    get_filename_component(file ${src} NAME)
    if(NOT file IN_LIST KORVATH_DOS_HOST_ONLY_SOURCES)
      list(APPEND srcs ${src})
    endif()
  endforeach()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} dos_gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/dos/support/dos_test_prelude.h")
  target_compile_definitions(${name} PRIVATE
    KORVATH_TESTDATA_DIR="C:/TESTDATA"
    KORVATH_BINARY_DIR="C:"
    KORVATH_SOURCE_DIR="C:/SOURCE")
  string(REGEX REPLACE "^test_" "" dos_name ${name})
  string(SUBSTRING ${dos_name} 0 8 dos_name)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${dos_name}
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set_property(GLOBAL APPEND PROPERTY korvath_dos_tests ${name})
endfunction()

foreach(dir ${KORVATH_DOS_TEST_DIRS})
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/${dir} ${CMAKE_CURRENT_BINARY_DIR}/${dir})
endforeach()
get_property(dos_tests GLOBAL PROPERTY korvath_dos_tests)
add_custom_target(dos_tests DEPENDS ${dos_tests})
