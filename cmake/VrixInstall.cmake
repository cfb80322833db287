# Install rules, the exported CMake package vrixsdk::vrixsdk, the pkg-config
# file and the Debian package. Included last by the top-level CMakeLists.txt,
# once every target exists.
include(CMakePackageConfigHelpers)

set(VRIX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vrixsdk")
get_target_property(_vrixsdk_type vrixsdk TYPE)
if(_vrixsdk_type STREQUAL "STATIC_LIBRARY")
  set(VRIXSDK_STATIC ON)
else()
  set(VRIXSDK_STATIC OFF)
endif()

# The SDK: library, the public headers (VRIX_PUBLIC_HEADERS, named one by
# one so that nothing is published by being put in the folder), CMake package
# and .pc file.
install(TARGETS vrixsdk EXPORT vrixsdkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
include(${CMAKE_CURRENT_LIST_DIR}/VrixPublicHeaders.cmake)
foreach(header IN LISTS VRIX_PUBLIC_HEADERS)
  install(FILES ${PROJECT_SOURCE_DIR}/include/vrixsdk/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vrixsdk)
endforeach()
install(EXPORT vrixsdkTargets
  NAMESPACE vrixsdk::
  FILE vrixsdkTargets.cmake
  DESTINATION ${VRIX_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/vrixsdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vrixsdkConfig.cmake
  INSTALL_DESTINATION ${VRIX_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/vrixsdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/vrixsdkConfig.cmake
  ${PROJECT_BINARY_DIR}/vrixsdkConfigVersion.cmake
  DESTINATION ${VRIX_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so the installed tree
# can be moved (cmake --install --prefix, DESTDIR, a package).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VRIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VRIX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VRIX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH _pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _pc_up "${_pc_up}")
  set(VRIX_PC_PREFIX "\${pcfiledir}/${_pc_up}")
  set(VRIX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VRIX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vrixsdk.pc.in ${PROJECT_BINARY_DIR}/vrixsdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vrixsdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs, each with its man page when one exists. Installed programs
# find a shared libvrixsdk relative to their own place, wherever the tree is
# installed.
set(_vrix_programs get_vrix_file_num get_vrix_download_urls vrix vrix_emulator)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(_vrix_rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  file(RELATIVE_PATH _bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set(_vrix_rpath "$ORIGIN/${_bin_to_lib}")
endif()
foreach(program IN LISTS _vrix_programs)
  if(NOT TARGET ${program})
    continue()
  endif()
  set_target_properties(${program} PROPERTIES
    INSTALL_RPATH "${_vrix_rpath}")
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${program}.1)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# cpack -G DEB: one package with the SDK, the programs and the man pages.
# Its dependencies come from dpkg-shlibdeps, so they follow the libraries
# actually linked.
set(CPACK_PACKAGE_NAME "vrix")
set(CPACK_PACKAGE_VENDOR "vrix")
set(CPACK_PACKAGE_CONTACT "vrix maintainers <vrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Storage service client SDK (vrixsdk), get_vrix_file_num and a local emulator")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(VRIXSDK_STATIC)
  # Programs linking libvrixsdk.a link libcurl, JsonCpp and simdjson
  # themselves.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4-openssl-dev | libcurl-dev, libjsoncpp-dev, libsimdjson-dev")
endif()
include(CPack)
