# Run by cpack (CPACK_PROJECT_CONFIG_FILE): the .deb's Depends from what its
# binaries really need, read from their version needs. dpkg-shlibdeps takes the
# lowest versions from the building system's symbols files, which date many of
# glibc's old symbols to the release that merged libpthread and libdl into libc
# (2.34): a packer that needs glibc 2.25 would not install on Debian 11.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# Each library a binary needs, by the package that holds it on Debian, with the
# prefix of its version names.
set(_onefile_packages
  "libc.so.6:libc6:GLIBC_" "libm.so.6:libc6:GLIBC_" "libdl.so.2:libc6:GLIBC_"
  "libpthread.so.0:libc6:GLIBC_" "librt.so.1:libc6:GLIBC_"
  "ld-linux-x86-64.so.2:libc6:GLIBC_" "libgcc_s.so.1:libgcc-s1:GCC_")
set(_onefile_depends)
foreach(binary IN LISTS CPACK_ONEFILE_DEB_BINARIES)
  execute_process(COMMAND "${CPACK_ONEFILE_READELF}" --version-info --wide "${binary}"
    OUTPUT_VARIABLE needs RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CPACK_ONEFILE_READELF} could not read the version needs of ${binary}")
  endif()
  string(REGEX REPLACE "^.*Version needs section[^\n]*\n" "" needs "${needs}")
  string(REPLACE "\n" ";" lines "${needs}")
  set(file "")
  foreach(line IN LISTS lines)
    if(line MATCHES "File: ([^ ]+)")
      set(file ${CMAKE_MATCH_1})
      set(package "")
      foreach(entry IN LISTS _onefile_packages)
        string(REPLACE ":" ";" entry "${entry}")
        list(GET entry 0 known)
        if(known STREQUAL file)
          list(GET entry 1 package)
          list(GET entry 2 prefix)
        endif()
      endforeach()
      if(NOT package)
        message(FATAL_ERROR "${binary} needs ${file}, whose Debian package is not known here")
      endif()
      if(NOT DEFINED _onefile_floor_${package})
        set(_onefile_floor_${package} 0)
        list(APPEND _onefile_depends ${package})
      endif()
    elseif(line MATCHES "Name: ${prefix}([0-9.]+)" AND package)
      if(CMAKE_MATCH_1 VERSION_GREATER _onefile_floor_${package})
        set(_onefile_floor_${package} ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS)
foreach(package IN LISTS _onefile_depends)
  list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS "${package} (>= ${_onefile_floor_${package}})")
endforeach()
list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
