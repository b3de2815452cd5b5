# Cross-compiles for 64-bit Windows with Debian's mingw-w64 g++ (package g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF
# The "posix" flavour is the one whose libstdc++ has std::filesystem and std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BGM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BGM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BGM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BGM_MINGW_TRIPLET}-windres)

# Libraries and headers come from the cross sysroot only; programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${BGM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

