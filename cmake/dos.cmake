# Settings of the DOS build (included after project() by cmake/djgpp.cmake).

# No benchmarks or fuzz targets for DOS; the tests are the DOS selection.
set(KORVATH_BENCH OFF CACHE BOOL "" FORCE)
set(KORVATH_FUZZ OFF CACHE BOOL "" FORCE)
set(KORVATH_SANITIZE OFF CACHE BOOL "" FORCE)

# libstdc++ for DJGPP has no C++11 <cmath> additions; the C library's are used.
add_compile_options("SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/../src/platform/dos/std_math.h")

# Header-only libraries from Debian, without the rest of the host's headers.
set(KORVATH_DOS_HEADER_ONLY nlohmann)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/header-only)
foreach(lib ${KORVATH_DOS_HEADER_ONLY})
  file(CREATE_LINK /usr/include/${lib} ${CMAKE_BINARY_DIR}/header-only/${lib} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${CMAKE_BINARY_DIR}/header-only)

# The programs without symbols: a third of the size to load from a DOS disk.
add_link_options(-s)

# DOS file names are 8.3: the converter is korvconv.exe.
function(korvath_dos_names)
  if(TARGET korvath-convert)
    set_target_properties(korvath-convert PROPERTIES OUTPUT_NAME korvconv)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvath_dos_names)
