# Cross build for another Linux machine with Debian's cross compilers, run under qemu-user:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/cross-linux.cmake -DMAV_CROSS_TRIPLE=aarch64-linux-gnu ...
# (s390x-linux-gnu for the big-endian machine). The target's libraries come from
# /usr/<triple>, never from the build machine.
set(MAV_CROSS_TRIPLE "aarch64-linux-gnu" CACHE STRING "Debian triple of the target machine")
string(REGEX REPLACE "-.*" "" MAV_CROSS_CPU "${MAV_CROSS_TRIPLE}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MAV_CROSS_CPU})
set(CMAKE_C_COMPILER ${MAV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAV_CROSS_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${MAV_CROSS_CPU} -L /usr/${MAV_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${MAV_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
