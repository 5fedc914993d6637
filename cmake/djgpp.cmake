# CMake toolchain file for DOS: DJGPP's i386-pc-msdosdjgpp cross compiler.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/djgpp.cmake -DDJGPP_PREFIX=<toolchain> ...
# (scripts/build-dos builds the toolchain and passes its prefix.)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i586)
set(DJGPP ON)

if(NOT DJGPP_PREFIX)
  set(DJGPP_PREFIX "$ENV{DJGPP_PREFIX}")
endif()
if(NOT DJGPP_PREFIX)
  message(FATAL_ERROR "DJGPP_PREFIX: the DJGPP cross toolchain's prefix is not set")
endif()
set(DJGPP_PREFIX "${DJGPP_PREFIX}" CACHE PATH "DJGPP cross toolchain prefix")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DJGPP_PREFIX)

# Debian's binutils name the target i386-pc-msdosdjgpp; DJGPP's own cross
# builds often i586-pc-msdosdjgpp.
foreach(triple i386-pc-msdosdjgpp i586-pc-msdosdjgpp)
  if(EXISTS "${DJGPP_PREFIX}/bin/${triple}-g++")
    set(DJGPP_TRIPLE ${triple})
    break()
  endif()
endforeach()
if(NOT DJGPP_TRIPLE)
  message(FATAL_ERROR "no i386- or i586-pc-msdosdjgpp-g++ in ${DJGPP_PREFIX}/bin")
endif()
set(tools "${DJGPP_PREFIX}/bin/${DJGPP_TRIPLE}")
set(CMAKE_C_COMPILER "${tools}-gcc")
set(CMAKE_CXX_COMPILER "${tools}-g++")
set(CMAKE_AR "${tools}-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${tools}-ranlib" CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH "${DJGPP_PREFIX}/${DJGPP_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# DJGPP's headers declare POSIX functions (sigaction, fileno, ...) only when
# the language is not strictly ISO: the standard is taken as gnu++20 (and the
# programs end in .exe).
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/djgpp_rules.cmake")
# The DOS build's own settings, after project().
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/dos.cmake")
