# Loaded after CMake's GNU compiler rules: with CXX_EXTENSIONS off, -std=c++20
# hides DJGPP's POSIX declarations, so the DOS build uses the GNU dialect.
set(CMAKE_CXX20_STANDARD_COMPILE_OPTION "-std=gnu++20")
# DOS programs end in .exe (gcc's stubify makes each link an .exe).
set(CMAKE_EXECUTABLE_SUFFIX ".exe")
