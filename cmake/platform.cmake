# mav_platform: the machine's screen, keyboard and speaker, for the program. With SDL2's headers the preview window and the speaker are built; the library
# itself is loaded at run time, only when the preview starts, so it is not linked. Without
# SDL2 the build still works and the preview reports that there is no window.
# On Windows the keyboard is the console.
if(WIN32)
  add_library(mav_platform STATIC ${PROJECT_SOURCE_DIR}/platform/console_windows.cc)
else()
  add_library(mav_platform STATIC ${PROJECT_SOURCE_DIR}/platform/terminal_posix.cc)
endif()
target_include_directories(mav_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mav_platform PRIVATE mav_warnings PUBLIC mav_sanitize)

if(MAV_WITH_SDL)
  find_package(SDL2 CONFIG QUIET)
endif()
if(MAV_WITH_SDL AND SDL2_FOUND)
  target_sources(mav_platform PRIVATE ${PROJECT_SOURCE_DIR}/platform/sdl_platform.cc)
  target_include_directories(mav_platform SYSTEM PRIVATE ${SDL2_INCLUDE_DIR})
  target_link_libraries(mav_platform PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(mav_platform PUBLIC MAV_HAVE_SDL=1)
  message(STATUS "mav preview window: SDL2 ${SDL2_VERSION}, loaded at run time")
else()
  target_sources(mav_platform PRIVATE ${PROJECT_SOURCE_DIR}/platform/null_platform.cc)
  message(STATUS "mav preview window: not built (SDL2 not found or MAV_WITH_SDL off)")
endif()
