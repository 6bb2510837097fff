# Cross build of mav.exe for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# compilers), run under Wine:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Wine runs what is built (ctest; scripts/platforms.sh runs the tests): wine64 and its server
# from the PATH, or from a lib/wine folder beside one of its bin folders, where Debian's wine64
# package puts them.
find_program(MAV_WINE64 NAMES wine64 PATH_SUFFIXES ../lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(MAV_WINESERVER64 NAMES wineserver64 PATH_SUFFIXES ../lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MAV_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAV_WINE64})
else()
  message(WARNING "wine64 not found (Debian package wine64, installed by scripts/setup.sh platforms): "
                  "mav.exe is built but cannot be run here")
endif()
# One self-contained mav.exe: the C++ runtime linked in, no DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
