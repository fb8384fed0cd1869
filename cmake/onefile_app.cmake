# onefile_app_library(NAME SOURCES...): a main library for the launcher, exporting
# run_code; named NAME.so / NAME.dll, its own dependencies found beside it.
function(onefile_app_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    BUILD_RPATH "$ORIGIN")
endfunction()
