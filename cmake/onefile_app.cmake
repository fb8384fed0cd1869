# onefile_app_library(NAME SOURCES...): a main library for the launcher, exporting
# run_code and nothing else unless marked; named NAME.so / NAME.dll, its own
# dependencies found beside it. Only beside it: the build tree's directories,
# which CMake would add for libraries it links, mean nothing where the launcher
# runs, and could hold anything there.
#
# Native: the run path is written as DT_RPATH, which the loader also searches for
# the libraries that the main library's own dependencies import, so that a
# library fetched beside it by the packer finds the others there too.
#
# run_code is exported by a declaration included ahead of each C and C++ source
# (onefile_run_code.h): a linker version script would hide the symbols that a
# plug-in host exports on purpose, and a .def file works for PE alone.
include_guard(GLOBAL)
set_property(GLOBAL PROPERTY ONEFILE_RUN_CODE_HEADER ${CMAKE_CURRENT_LIST_DIR}/onefile_run_code.h)

function(onefile_app_library name)
  add_library(${name} SHARED ${ARGN})
  get_property(header GLOBAL PROPERTY ONEFILE_RUN_CODE_HEADER)
  target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-include \"${header}\">")
  set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE
    BUILD_WITH_INSTALL_RPATH TRUE INSTALL_RPATH "$ORIGIN")
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${name} PRIVATE LINKER:--disable-new-dtags)
  endif()
endfunction()
