# What `cmake --install` puts under a prefix: the packer (onefile-pack from the
# native tree, onefile-pack.exe from the windows tree), both prebuilt launcher
# images (the other target's from the other tree, which must be built first),
# the README and the CMake package with a MinGW-w64 toolchain file. Both trees
# may install into one prefix: the package picks the packer of the host. Nothing installed
# holds a path of the build machine: the packer finds its launcher images from
# its own place, the package finds the packer from its own.
include(GNUInstallDirs)
set(ONEFILE_PACKAGE_DIR lib/cmake/onefile)
install(TARGETS onefile-pack RUNTIME DESTINATION bin)
install(TARGETS onefile_launcher_image RUNTIME DESTINATION lib/onefile)
if(ONEFILE_TARGET STREQUAL "windows")
  install(PROGRAMS ${ONEFILE_NATIVE_BUILD}/lib/onefile/launcher-native DESTINATION lib/onefile)
else()
  install(PROGRAMS ${ONEFILE_WINDOWS_BUILD}/lib/onefile/launcher-windows.exe DESTINATION lib/onefile)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(cmake/onefileConfig.cmake.in ${CMAKE_BINARY_DIR}/package/onefileConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/onefileConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/onefileConfig.cmake
  ${CMAKE_BINARY_DIR}/package/onefileConfigVersion.cmake
  cmake/onefile_app.cmake cmake/onefile_run_code.h cmake/onefile_launcher.cmake
  cmake/mingw-w64.cmake
  DESTINATION ${ONEFILE_PACKAGE_DIR})

# cpack: a .deb and a .tar.gz of the same installation on Linux, a .zip of the
# windows packer's.
set(CPACK_PACKAGE_NAME onefile)
set(CPACK_PACKAGE_VENDOR "onefile")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "onefile-pack: single-file application launchers for Linux and Windows")
set(CPACK_PACKAGE_CONTACT "onefile developers <onefile@localhost>")
if(ONEFILE_TARGET STREQUAL "windows")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends comes from the version needs of the ELF binaries the package ships
# (cmake/onefile_deb_depends.cmake, when cpack runs).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/onefile_deb_depends.cmake)
set(CPACK_ONEFILE_READELF ${CMAKE_READELF})
set(CPACK_ONEFILE_DEB_BINARIES ${CMAKE_BINARY_DIR}/bin/onefile-pack
  ${CMAKE_BINARY_DIR}/lib/onefile/launcher-native)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_STRIP_FILES ON)
include(CPack)
