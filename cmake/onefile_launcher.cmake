# add_onefile_launcher(NAME MAIN target [FILES file...] [BASE_DIRECTORY dir]
#                      [LIBRARIES target...] [TARGET native|windows] [OUTPUT_NAME name]
#                      [OUTPUT_DIRECTORY dir] [APP_DIRECTORY dir] [COMPANY text] [PRODUCT text]
#                      [FILE_VERSION text] [PRODUCT_VERSION text] [ICON file] [SPLASH file]
#                      [LEVEL n] [THREADS n] [FRAME_SIZE size] [CONSOLE] [CACHE]
#                      [TARGET_DIR spec] [EXCLUDE glob...] [LIBRARY_PATH dir...]
#                      [NO_COLLECT] [NO_PROGRESS] [QUIET] [STRICT]
#                      [PACKER_OPTIONS option...])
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
# source directory); a file outside BASE_DIRECTORY goes to the top. The shared
# libraries MAIN links, directly or through other targets, need no LIBRARIES:
# the packer is told their folders and packs what the application imports from
# there, as it packs the compiler's runtime DLLs of a MinGW-w64 tree; so are
# library files linked by their full path (find_library) and the folders the
# linker was told to search. LIBRARY_PATH names more folders, searched first.
# LIBRARIES is for what the application loads by itself (plug-ins).
#
# The other arguments are the packer's options of the same names: CONSOLE
# (--console), CACHE, TARGET_DIR, EXCLUDE (one --exclude per glob), STRICT, ICON,
# SPLASH, LEVEL, THREADS, FRAME_SIZE, LIBRARY_PATH (one --library-path per
# folder), NO_COLLECT, NO_PROGRESS and QUIET; CONSOLE, ICON and SPLASH count in a
# windows tree only. PACKER_OPTIONS passes any other options on as they stand.
#
# A launcher runs the main library in-process, so both are for one system: the
# launcher's TARGET is the system this build tree compiles for (default, and
# the only value accepted). The packer is the installed one that
# find_package(onefile CONFIG) imports, or ONEFILE_PACK (searched on PATH when
# neither is there). Inside the onefile project it is the native tree's
# (out/native, built before the windows tree).
include_guard(GLOBAL)

# The folders where the packer finds what the main library imports: those of
# the shared libraries that target links, through every target it links, each
# library target once, however CMake was told of them: a library target, a
# library file by its full path (find_library), or a folder the linker searches
# (target_link_directories, link_directories, -L).
function(_onefile_library_folders target out_folders out_targets)
  set(pending ${target})
  set(seen ${target})
  set(folders)
  set(libraries)
  while(pending)
    list(POP_FRONT pending current)
    set(linked)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES LINK_OPTIONS INTERFACE_LINK_OPTIONS)
      get_target_property(values ${current} ${property})
      if(values)
        list(APPEND linked ${values})
      endif()
    endforeach()
    foreach(property LINK_DIRECTORIES INTERFACE_LINK_DIRECTORIES)
      get_target_property(values ${current} ${property})
      if(values)
        list(APPEND folders ${values})
      endif()
    endforeach()
    foreach(item IN LISTS linked)
      # $<LINK_ONLY:x> and the like wrap a target name; other expressions are
      # left to the packer's own search.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(item MATCHES "^(-L|LINKER:-L)(.+)$")
        list(APPEND folders "${CMAKE_MATCH_2}")
        continue()
      endif()
      if(NOT TARGET "${item}")
        if(IS_ABSOLUTE "${item}")
          get_filename_component(folder "${item}" DIRECTORY)
          list(APPEND folders "${folder}")
        endif()
        continue()
      endif()
      if("${item}" IN_LIST seen)
        continue()
      endif()
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      list(APPEND seen ${item})
      list(APPEND pending ${item})
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        list(APPEND folders "$<TARGET_FILE_DIR:${item}>")
        list(APPEND libraries ${item})
      endif()
    endforeach()
  endwhile()
  set(searched)
  foreach(folder IN LISTS folders)
    list(APPEND searched ${folder})
    # A MinGW-w64 prefix keeps import libraries in lib/ and their DLLs in bin/.
    if(WIN32 AND folder MATCHES "/lib/?$" AND IS_DIRECTORY "${folder}/../bin")
      get_filename_component(folder "${folder}/../bin" ABSOLUTE)
      list(APPEND searched ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES searched)
  list(TRANSFORM searched PREPEND "--library-path;")
  set(${out_folders} ${searched} PARENT_SCOPE)
  set(${out_targets} ${libraries} PARENT_SCOPE)
endfunction()

# The folders of a MinGW-w64 compiler's runtime DLLs (libstdc++, libgcc_s,
# libwinpthread), asked of the compiler itself: a sysroot may hold the runtimes
# of several thread models, and only the compiler knows which one it links.
function(_onefile_runtime_folders out)
  set(folders)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
        get_filename_component(folder "${found}" DIRECTORY)
        get_filename_component(folder "${folder}" REALPATH)
        list(APPEND folders ${folder})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
  endif()
  set(options)
  foreach(folder IN LISTS folders)
    list(APPEND options --library-path ${folder})
  endforeach()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# Called at the end of the directory that made launcher NAME, when every library
# that MAIN links has been named: the command that stages and packs.
function(_onefile_pack_command name)
  foreach(key MAIN OUTPUT STAGE OPTIONS DEPENDS PACKER)
    get_target_property(${key} ${name} _ONEFILE_${key})
  endforeach()
  _onefile_library_folders(${MAIN} folders libraries)
  _onefile_runtime_folders(runtime)
  get_target_property(app_directory ${name} _ONEFILE_APP_DIRECTORY)
  get_filename_component(output_directory ${OUTPUT} DIRECTORY)
  get_filename_component(output_name ${OUTPUT} NAME)
  add_custom_command(OUTPUT ${OUTPUT}
    ${STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_directory}
    COMMAND ${PACKER} ${OPTIONS} ${folders} ${runtime}
      --main $<TARGET_FILE_NAME:${MAIN}> -o ${OUTPUT} ${app_directory}
    DEPENDS ${DEPENDS} ${libraries}
    COMMENT "Packing ${output_name}"
    VERBATIM)
endfunction()

function(add_onefile_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;CACHE;STRICT;NO_COLLECT;NO_PROGRESS;QUIET"
    "MAIN;BASE_DIRECTORY;TARGET;OUTPUT_NAME;OUTPUT_DIRECTORY;APP_DIRECTORY;COMPANY;PRODUCT;FILE_VERSION;PRODUCT_VERSION;ICON;SPLASH;LEVEL;THREADS;FRAME_SIZE;TARGET_DIR"
    "FILES;LIBRARIES;EXCLUDE;LIBRARY_PATH;PACKER_OPTIONS")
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
  # ".exe" is the windows tree's to add; in a native tree it would name a
  # launcher that Windows cannot run.
  if(arg_OUTPUT_NAME MATCHES "\\.[eE][xX][eE]$")
    if(NOT WIN32)
      message(FATAL_ERROR "add_onefile_launcher(${name}): OUTPUT_NAME ${arg_OUTPUT_NAME}: "
        "this native tree makes a launcher for Linux, which takes no .exe; leave .exe out, "
        "and configure a second tree with a MinGW-w64 toolchain file for the windows launcher, "
        "which gets .exe by itself")
    endif()
    string(REGEX REPLACE "\\.[eE][xX][eE]$" "" arg_OUTPUT_NAME "${arg_OUTPUT_NAME}")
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

  # A project names its icon, splash image and subsystem once for both trees; a
  # native launcher has none of them, and the packer would warn (under STRICT:
  # refuse) or refuse in every build.
  if(NOT WIN32)
    unset(arg_ICON)
    unset(arg_SPLASH)
    unset(arg_CONSOLE)
  endif()
  foreach(key ICON SPLASH)
    if(arg_${key})
      get_filename_component(arg_${key} ${arg_${key}} ABSOLUTE)
      list(APPEND depends ${arg_${key}})
    endif()
  endforeach()
  foreach(folder IN LISTS arg_LIBRARY_PATH)
    get_filename_component(folder ${folder} ABSOLUTE)
    list(APPEND options --library-path ${folder})
  endforeach()
  foreach(pair COMPANY:--company PRODUCT:--product FILE_VERSION:--file-version
      PRODUCT_VERSION:--product-version ICON:--icon SPLASH:--splash LEVEL:--level
      THREADS:--threads FRAME_SIZE:--frame-size TARGET_DIR:--target-dir)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(DEFINED arg_${key})
      list(APPEND options ${option} ${arg_${key}})
    endif()
  endforeach()
  foreach(pair CONSOLE:--console CACHE:--cache STRICT:--strict NO_COLLECT:--no-collect
      NO_PROGRESS:--no-progress QUIET:--quiet)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(arg_${key})
      list(APPEND options ${option})
    endif()
  endforeach()
  foreach(glob IN LISTS arg_EXCLUDE)
    list(APPEND options --exclude ${glob})
  endforeach()
  list(APPEND options ${arg_PACKER_OPTIONS})

  add_custom_target(${name} ALL DEPENDS ${output})
  set_target_properties(${name} PROPERTIES ONEFILE_LAUNCHER ${output}
    _ONEFILE_MAIN ${arg_MAIN} _ONEFILE_OUTPUT ${output} _ONEFILE_APP_DIRECTORY ${arg_APP_DIRECTORY}
    _ONEFILE_STAGE "${stage}" _ONEFILE_OPTIONS "${options}" _ONEFILE_DEPENDS "${depends}"
    _ONEFILE_PACKER "${packer}")
  # The libraries MAIN links are known once the directory is read to its end.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _onefile_pack_command [[${name}]])")
endfunction()
