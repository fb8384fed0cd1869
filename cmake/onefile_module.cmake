# Module boundaries the compiler keeps. Includes are written from the project root
# ("common/messages.h"), so a target given the whole source tree as its include
# path could reach any folder. A module's include path is instead its own root in
# the build tree, holding links to only the folders it may see: an include of a
# folder above it or beside it fails with "file not found".
#
# onefile_module(<target> [FOLDER <folder>] [SEES <folder>...] [READS <folder>...])
#   FOLDER: the source folder the target is the module of; other targets that see
#           that folder link the target and see what it sees.
#   SEES:   the folders the target may include from besides its own, modules or
#           header-only folders; a seen module brings the folders it sees itself.
#   READS:  folders whose headers alone the target may include, their constants
#           and formats, without linking their module: the packer reads the
#           payload's format but runs no launcher code.
# The target's root is include-roots/<target> in the build tree; the folders it
# sees are in its ONEFILE_VISIBLE_FOLDERS property.
function(onefile_module target)
  cmake_parse_arguments(PARSE_ARGV 1 module "" "FOLDER" "SEES;READS")
  if(module_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "onefile_module(${target}): unknown arguments ${module_UNPARSED_ARGUMENTS}")
  endif()
  set(visible ${module_FOLDER})
  foreach(folder ${module_SEES})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "onefile_module(${target}): no folder ${folder}")
    endif()
    list(APPEND visible ${folder})
    get_property(seen_module GLOBAL PROPERTY ONEFILE_MODULE_OF_${folder})
    if(seen_module)
      get_target_property(seen_folders ${seen_module} ONEFILE_VISIBLE_FOLDERS)
      list(APPEND visible ${seen_folders})
      target_link_libraries(${target} PUBLIC ${seen_module})
    endif()
  endforeach()
  foreach(folder ${module_READS})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "onefile_module(${target}): no folder ${folder}")
    endif()
    list(APPEND visible ${folder})
  endforeach()
  list(REMOVE_DUPLICATES visible)

  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  # Made afresh at each configure, so that a folder no longer seen is gone from it.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${visible})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
  set_target_properties(${target} PROPERTIES ONEFILE_VISIBLE_FOLDERS "${visible}")
  if(module_FOLDER)
    set_property(GLOBAL PROPERTY ONEFILE_MODULE_OF_${module_FOLDER} ${target})
  endif()
endfunction()
