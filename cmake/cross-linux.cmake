# Cross build for another Linux machine with Debian's cross compilers, run under qemu-user:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/cross-linux.cmake -DMAV_CROSS_TRIPLE=aarch64-linux-gnu ...
# (s390x-linux-gnu for the big-endian machine). The target's libraries come from MAV_CROSS_ROOT,
# Debian's packages for that machine unpacked by scripts/setup.sh platforms, and from the cross
# compiler's own /usr/<triple>; never from the build machine.
set(MAV_CROSS_TRIPLE "aarch64-linux-gnu" CACHE STRING "Debian triple of the target machine")
set(MAV_CROSS_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build-target/${MAV_CROSS_TRIPLE}" CACHE PATH
    "The target machine's Debian packages, unpacked (none: the libraries built from MAV_*_SOURCE)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MAV_CROSS_TRIPLE MAV_CROSS_ROOT)
string(REGEX REPLACE "-.*" "" MAV_CROSS_CPU "${MAV_CROSS_TRIPLE}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MAV_CROSS_CPU})
set(CMAKE_C_COMPILER ${MAV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAV_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${MAV_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${MAV_CROSS_TRIPLE})
if(IS_DIRECTORY "${MAV_CROSS_ROOT}/usr/lib/${MAV_CROSS_TRIPLE}")
  get_filename_component(MAV_CROSS_ROOT "${MAV_CROSS_ROOT}" ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MAV_CROSS_ROOT})
  # pkg-config reads the target's .pc files only, and puts the root before their paths.
  set(ENV{PKG_CONFIG_LIBDIR} "${MAV_CROSS_ROOT}/usr/lib/${MAV_CROSS_TRIPLE}/pkgconfig:${MAV_CROSS_ROOT}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${MAV_CROSS_ROOT}")
  unset(ENV{PKG_CONFIG_PATH})
  # The libraries' own dependencies, which the linker looks for beside them.
  set(MAV_CROSS_LINK "-Wl,-rpath-link,${MAV_CROSS_ROOT}/usr/lib/${MAV_CROSS_TRIPLE}:${MAV_CROSS_ROOT}/lib/${MAV_CROSS_TRIPLE}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${MAV_CROSS_LINK}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MAV_CROSS_LINK}")
  # The root has the target's C library and dynamic loader too: qemu finds the program's
  # libraries, and those it loads when it runs, there.
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${MAV_CROSS_CPU} -L ${MAV_CROSS_ROOT})
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${MAV_CROSS_TRIPLE}/lib/pkgconfig")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${MAV_CROSS_CPU} -L /usr/${MAV_CROSS_TRIPLE})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
