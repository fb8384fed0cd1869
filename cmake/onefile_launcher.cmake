# add_onefile_launcher(NAME MAIN target [FILES file...] [BASE_DIRECTORY dir]
#                      [LIBRARIES target...] [TARGET native|windows] [OUTPUT_NAME name]
#                      [OUTPUT_DIRECTORY dir] [APP_DIRECTORY dir] [COMPANY text] [PRODUCT text] [FILE_VERSION text]
#                      [PRODUCT_VERSION text] [ICON file] [LEVEL n])
#
# Builds a launcher for the application whose main library is the shared library
# target MAIN: a target NAME (built with ALL) that stages the application
# directory and runs onefile-pack on it. The launcher is OUTPUT_NAME (default
# NAME; ".exe" added for windows) in OUTPUT_DIRECTORY (default "launchers" in the
# top binary directory, where it cannot clash with a library target of the same
# name); the target's ONEFILE_LAUNCHER property holds its path.
#
# The application directory (APP_DIRECTORY, default NAME.app in the current
# binary directory) is made afresh each time: MAIN and LIBRARIES at its top,
# then each of FILES at its path relative to BASE_DIRECTORY (default the current
# source directory); a file outside BASE_DIRECTORY goes to the top.
#
# A launcher runs the main library in-process, so both are for one system: the
# launcher's TARGET is the system this build tree compiles for (default, and
# the only value accepted). The packer is the installed one that
# find_package(onefile CONFIG) imports, or ONEFILE_PACK (searched on PATH when
# neither is there). Inside the onefile project it is the native tree's
# (out/native, built before the windows tree).
include_guard(GLOBAL)

function(add_onefile_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "MAIN;BASE_DIRECTORY;TARGET;OUTPUT_NAME;OUTPUT_DIRECTORY;APP_DIRECTORY;COMPANY;PRODUCT;FILE_VERSION;PRODUCT_VERSION;ICON;LEVEL"
    "FILES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_onefile_launcher(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_MAIN OR NOT TARGET ${arg_MAIN})
    message(FATAL_ERROR "add_onefile_launcher(${name}): MAIN must name a shared library target")
  endif()
  if(WIN32)
    set(system windows)
    set(suffix .exe)
  else()
    set(system native)
    set(suffix "")
  endif()
  if(NOT arg_TARGET)
    set(arg_TARGET ${system})
  endif()
  if(NOT arg_TARGET STREQUAL system)
    message(FATAL_ERROR "add_onefile_launcher(${name}): this tree builds ${system} libraries; "
      "a ${arg_TARGET} launcher is made in a ${arg_TARGET} build tree")
  endif()
  if(NOT arg_BASE_DIRECTORY)
    set(arg_BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${name})
  endif()
  if(NOT arg_APP_DIRECTORY)
    set(arg_APP_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}.app)
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/launchers)
  endif()
  set(output ${arg_OUTPUT_DIRECTORY}/${arg_OUTPUT_NAME}${suffix})

  # The packer: built here by the native tree, the installed one that
  # find_package(onefile) imports, or one named by ONEFILE_PACK.
  set(depends ${arg_MAIN} ${arg_LIBRARIES})
  if(TARGET onefile-pack AND NOT CMAKE_CROSSCOMPILING)
    set(packer $<TARGET_FILE:onefile-pack>)
    list(APPEND depends onefile-pack)
  elseif(TARGET onefile::onefile-pack AND NOT ONEFILE_PACK)
    set(packer $<TARGET_FILE:onefile::onefile-pack>)
  else()
    if(NOT ONEFILE_PACK)
      find_program(ONEFILE_PACK onefile-pack)
    endif()
    if(NOT ONEFILE_PACK)
      message(FATAL_ERROR "add_onefile_launcher(${name}): onefile-pack not found; set ONEFILE_PACK")
    endif()
    set(packer ${ONEFILE_PACK})
  endif()
  # Inside the onefile project the launcher starts from this tree's own prebuilt
  # launcher image; elsewhere from the one installed with the packer.
  set(options --target ${arg_TARGET})
  if(TARGET onefile_launcher_image)
    list(APPEND options --launcher $<TARGET_FILE:onefile_launcher_image>)
    list(APPEND depends onefile_launcher_image)
  endif()

  set(stage
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${arg_APP_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_APP_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${arg_MAIN}> ${arg_APP_DIRECTORY}/)
  foreach(library IN LISTS arg_LIBRARIES)
    list(APPEND stage COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${library}> ${arg_APP_DIRECTORY}/)
  endforeach()
  foreach(file IN LISTS arg_FILES)
    get_filename_component(source ${file} ABSOLUTE BASE_DIR ${arg_BASE_DIRECTORY})
    file(RELATIVE_PATH relative ${arg_BASE_DIRECTORY} ${source})
    if(relative MATCHES "^\\.\\./")
      get_filename_component(relative ${source} NAME)
    endif()
    get_filename_component(directory ${arg_APP_DIRECTORY}/${relative} DIRECTORY)
    list(APPEND stage
      COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${arg_APP_DIRECTORY}/${relative})
    list(APPEND depends ${source})
  endforeach()

  if(arg_ICON)
    get_filename_component(arg_ICON ${arg_ICON} ABSOLUTE)
    list(APPEND depends ${arg_ICON})
  endif()
  foreach(pair COMPANY:--company PRODUCT:--product FILE_VERSION:--file-version
      PRODUCT_VERSION:--product-version ICON:--icon LEVEL:--level)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(DEFINED arg_${key})
      list(APPEND options ${option} ${arg_${key}})
    endif()
  endforeach()

  add_custom_command(OUTPUT ${output}
    ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUTPUT_DIRECTORY}
    COMMAND ${packer} ${options} --main $<TARGET_FILE_NAME:${arg_MAIN}> -o ${output} ${arg_APP_DIRECTORY}
    DEPENDS ${depends}
    COMMENT "Packing ${arg_OUTPUT_NAME}${suffix}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
  set_target_properties(${name} PROPERTIES ONEFILE_LAUNCHER ${output})
endfunction()
