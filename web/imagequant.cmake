# libimagequant (patterns of many colours) for the browser build, compiled from its Debian
# source package, which `scripts/setup.sh web` unpacks into build-src/. It stands in for the
# machine's library under the same target name, so the program builds unchanged. Without OpenMP
# in the browser it runs on one thread, and the program's call that sets the thread count has
# nothing to do (no_openmp.c).
set(liq ${PROJECT_SOURCE_DIR}/build-src/libimagequant)
if(NOT EXISTS ${liq}/libimagequant.c)
  message(FATAL_ERROR "${liq}/libimagequant.c not found: run scripts/setup.sh web")
endif()
add_library(mav_web_imagequant STATIC EXCLUDE_FROM_ALL
  ${liq}/libimagequant.c ${liq}/blur.c ${liq}/mediancut.c ${liq}/mempool.c ${liq}/nearest.c ${liq}/pam.c
  ${liq}/kmeans.c ${CMAKE_CURRENT_LIST_DIR}/no_openmp.c)
target_include_directories(mav_web_imagequant SYSTEM PUBLIC ${liq})
target_compile_options(mav_web_imagequant PRIVATE -w -std=c99 -fno-math-errno)
add_library(PkgConfig::IMAGEQUANT ALIAS mav_web_imagequant)
