# giflib compiled from its Debian source tree (MAV_GIFLIB_SOURCE, unpacked by
# `apt-get source giflib`) for a cross build whose target has no giflib package installed:
# the tests' independent GIF decoder and encoder. Sets GIF_LIBRARY and GIF_INCLUDE_DIR.
set(MAV_GIFLIB_FILES dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c openbsd-reallocarray.c
                     quantize.c)
list(TRANSFORM MAV_GIFLIB_FILES PREPEND ${MAV_GIFLIB_SOURCE}/)
add_library(mav_giflib STATIC EXCLUDE_FROM_ALL ${MAV_GIFLIB_FILES})
set_target_properties(mav_giflib PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
target_compile_options(mav_giflib PRIVATE -w)
set(GIF_LIBRARY mav_giflib)
set(GIF_INCLUDE_DIR ${MAV_GIFLIB_SOURCE})
