# Toolchain for the DOS program: a real-mode KESTAL.EXE for DOS 3.3 or
# later on a 386, built with clang (i386 code for 16-bit segments) and
# ld.lld; the host's libstdc++ headers (32-bit, from g++-multilib) give the
# C++ library, and src/dos/ the little runtime they need.
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake
#   cmake --build build-dos        -> build-dos/KESTAL.EXE
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(KESTAL_DOS ON CACHE BOOL "Build the DOS program" FORCE)

find_program(KESTAL_DOS_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(KESTAL_DOS_LLD NAMES ld.lld ld.lld-14 REQUIRED)
set(CMAKE_CXX_COMPILER ${KESTAL_DOS_CLANGXX})
set(CMAKE_CXX_COMPILER_TARGET i386-pc-linux-gnu)
# Nothing is linked in the compiler checks: there is no C library to link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The code generation flags are the DOS build's own (cmake/dos/Build.cmake),
# so that CMAKE_CXX_FLAGS given on the command line only adds to them.
