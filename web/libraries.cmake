# zlib, libspng and libimagequant for the browser build, compiled from their Debian source
# packages, which `scripts/setup.sh web` unpacks into build-web-src/ (MAV_WEB_SOURCES). They stand
# in for the machine's libraries under the same target names, so the program builds unchanged.
set(MAV_WEB_SOURCES ${PROJECT_SOURCE_DIR}/build-web-src CACHE PATH "Unpacked Debian sources of the libraries")
foreach(f zlib/inflate.c libspng/spng/spng.c libimagequant/libimagequant.c)
  if(NOT EXISTS ${MAV_WEB_SOURCES}/${f})
    message(FATAL_ERROR "${MAV_WEB_SOURCES}/${f} not found: run scripts/setup.sh web")
  endif()
endforeach()

set(zlib ${MAV_WEB_SOURCES}/zlib)
add_library(mav_web_zlib STATIC
  ${zlib}/adler32.c ${zlib}/compress.c ${zlib}/crc32.c ${zlib}/deflate.c ${zlib}/infback.c
  ${zlib}/inffast.c ${zlib}/inflate.c ${zlib}/inftrees.c ${zlib}/trees.c ${zlib}/uncompr.c ${zlib}/zutil.c)
target_include_directories(mav_web_zlib SYSTEM PUBLIC ${zlib})
target_compile_options(mav_web_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS mav_web_zlib)

add_library(mav_web_spng STATIC ${MAV_WEB_SOURCES}/libspng/spng/spng.c)
target_include_directories(mav_web_spng SYSTEM PUBLIC ${MAV_WEB_SOURCES}/libspng/spng)
target_compile_definitions(mav_web_spng PUBLIC SPNG_STATIC)
target_compile_options(mav_web_spng PRIVATE -w)
target_link_libraries(mav_web_spng PUBLIC mav_web_zlib)
add_library(PkgConfig::SPNG ALIAS mav_web_spng)

# Without OpenMP in the browser libimagequant runs on one thread; the program's call that sets
# the thread count has nothing to do.
set(liq ${MAV_WEB_SOURCES}/libimagequant)
add_library(mav_web_imagequant STATIC
  ${liq}/libimagequant.c ${liq}/blur.c ${liq}/mediancut.c ${liq}/mempool.c ${liq}/nearest.c ${liq}/pam.c
  ${liq}/kmeans.c ${CMAKE_CURRENT_LIST_DIR}/no_openmp.c)
target_include_directories(mav_web_imagequant SYSTEM PUBLIC ${liq})
target_compile_options(mav_web_imagequant PRIVATE -w -std=c99 -fno-math-errno)
add_library(PkgConfig::IMAGEQUANT ALIAS mav_web_imagequant)
