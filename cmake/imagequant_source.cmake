# libimagequant compiled from its Debian source tree (MAV_IMAGEQUANT_SOURCE, unpacked by
# `apt-get source libimagequant`) for a cross build whose target has it not installed; built
# without OpenMP. Gives the target PkgConfig::IMAGEQUANT that the native build finds.
set(MAV_IMAGEQUANT_FILES blur.c kmeans.c libimagequant.c mediancut.c mempool.c nearest.c pam.c)
list(TRANSFORM MAV_IMAGEQUANT_FILES PREPEND ${MAV_IMAGEQUANT_SOURCE}/)
add_library(mav_imagequant STATIC EXCLUDE_FROM_ALL ${MAV_IMAGEQUANT_FILES})
target_include_directories(mav_imagequant SYSTEM PUBLIC ${MAV_IMAGEQUANT_SOURCE})
target_compile_options(mav_imagequant PRIVATE -w)
if(NOT WIN32)
  target_link_libraries(mav_imagequant PUBLIC m)
endif()
add_library(PkgConfig::IMAGEQUANT ALIAS mav_imagequant)
