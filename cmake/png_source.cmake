# zlib and libspng compiled from their Debian source trees (MAV_ZLIB_SOURCE, MAV_SPNG_SOURCE,
# unpacked by `apt-get source zlib libspng`) for a cross build whose target has neither
# installed. Gives the targets ZLIB::ZLIB and PkgConfig::SPNG that the native build finds.
set(MAV_ZLIB_FILES adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c
                   inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c)
list(TRANSFORM MAV_ZLIB_FILES PREPEND ${MAV_ZLIB_SOURCE}/)
add_library(mav_zlib STATIC EXCLUDE_FROM_ALL ${MAV_ZLIB_FILES})
target_include_directories(mav_zlib SYSTEM PUBLIC ${MAV_ZLIB_SOURCE})
target_compile_options(mav_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS mav_zlib)

add_library(mav_spng STATIC EXCLUDE_FROM_ALL ${MAV_SPNG_SOURCE}/spng/spng.c)
target_include_directories(mav_spng SYSTEM PUBLIC ${MAV_SPNG_SOURCE}/spng)
target_compile_definitions(mav_spng PUBLIC SPNG_STATIC)
target_compile_options(mav_spng PRIVATE -w)
target_link_libraries(mav_spng PUBLIC mav_zlib)
if(NOT WIN32)
  target_link_libraries(mav_spng PUBLIC m)
endif()
add_library(PkgConfig::SPNG ALIAS mav_spng)
