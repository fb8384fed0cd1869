# onefile_app_library(NAME SOURCES...): a main library for the launcher, exporting
# run_code; named NAME.so / NAME.dll, its own dependencies found beside it. Only
# beside it: the build tree's directories, which CMake would add for libraries it
# links, mean nothing where the launcher runs, and could hold anything there.
function(onefile_app_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    BUILD_WITH_INSTALL_RPATH TRUE INSTALL_RPATH "$ORIGIN")
endfunction()
