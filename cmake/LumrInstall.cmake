# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix, by component (the Debian
# packages that `make package` builds):
#   runtime (liblumr8)      lib/liblumr.so.8*, lib/liblumcore.so.8* (soname by major version)
#   dev (liblumr-dev)       lib/liblumr.so, lib/liblumcore.so (the links a link step finds)
#                           include/lumr.h, include/lumcore.h
#                           lib/cmake/lumr/         find_package(lumr CONFIG): target lumr::lumr
#                           lib/pkgconfig/lumr.pc   pkg-config lumr
#                           share/doc/liblumr-dev/reference.md
#   tools (lumr-tools)      bin/lumr-render, bin/lumr-volume (with LUMR_APPS)
# and in each, share/doc/<package>/copyright, the licence. With the prefix
# /usr, lib is the multiarch folder (lib/x86_64-linux-gnu).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(LUMR_SUMMARY "ray tracing, spherical harmonics and volume processing primitives (C interface)")

# liblumr finds liblumcore beside it, wherever the prefix is.
set_target_properties(lumr lumcore PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${PROJECT_VERSION_MAJOR}
                                              INSTALL_RPATH "\$ORIGIN")

# The Debian package names: the runtime package carries the soname's major
# version, so that two majors can be installed side by side.
set(LUMR_RUNTIME_PACKAGE liblumr${PROJECT_VERSION_MAJOR})
set(LUMR_DEV_PACKAGE liblumr-dev)
set(LUMR_TOOLS_PACKAGE lumr-tools)

install(TARGETS lumr lumcore EXPORT lumrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/lumr.h ${PROJECT_SOURCE_DIR}/include/lumr.hpp
              ${PROJECT_SOURCE_DIR}/include/lumcore.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/reference.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LUMR_DEV_PACKAGE} COMPONENT dev)

# The CMake package. Its files locate the prefix from their own folder, so the
# installed tree may be moved.
set(LUMR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumr)
install(EXPORT lumrTargets NAMESPACE lumr:: DESTINATION ${LUMR_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/lumrConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/lumrConfig.cmake
                              INSTALL_DESTINATION ${LUMR_CMAKE_DIR})
# find_package(lumr 8.1) accepts 8.1 and any later 8.x, not 9.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lumrConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lumrConfig.cmake ${PROJECT_BINARY_DIR}/lumrConfigVersion.cmake
        DESTINATION ${LUMR_CMAKE_DIR} COMPONENT dev)

# The pkg-config file, relative to its own folder for the same reason (unless
# the folders were given as absolute paths).
set(LUMR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(LUMR_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /prefix/${LUMR_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" up ${up})
  set(LUMR_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(LUMR_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(LUMR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/lumr.pc.in ${PROJECT_BINARY_DIR}/lumr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumr.pc DESTINATION ${LUMR_PKGCONFIG_DIR} COMPONENT dev)

# The host programs find the libraries beside them in any prefix.
if(LUMR_APPS)
  set_target_properties(lumr-render lumr-volume PROPERTIES
                        INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS lumr-render lumr-volume RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT tools)
endif()

# The licence, as a Debian copyright file: a header naming the licence, then
# its full text with each line indented by one space and empty lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n" "\n " licence " ${licence}")
set(previous "")
while(NOT licence STREQUAL previous)
  set(previous "${licence}")
  string(REGEX REPLACE "\n [ \t]*(\n|$)" "\n .\\1" licence "${licence}")
endwhile()
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
set(LUMR_COMPONENTS runtime dev)
set(runtime_PACKAGE ${LUMR_RUNTIME_PACKAGE})
set(dev_PACKAGE ${LUMR_DEV_PACKAGE})
set(tools_PACKAGE ${LUMR_TOOLS_PACKAGE})
if(LUMR_APPS)
  list(APPEND LUMR_COMPONENTS tools)
endif()
foreach(component ${LUMR_COMPONENTS})
  install(FILES ${PROJECT_BINARY_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${${component}_PACKAGE} COMPONENT ${component})
endforeach()

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# `make package`: one Debian package per component, installed under /usr.
# The runtime package's dependencies come from the libraries' needs
# (dpkg-shlibdeps) and it declares their sonames (a shlibs file); the
# development package needs exactly its version of the runtime; the tools
# add the mesh, image and NIfTI libraries only they link.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${LUMR_COMPONENTS})
set(CPACK_PACKAGE_NAME lumr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "lumr developers <lumr@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${LUMR_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${LUMR_SUMMARY}\n The shared libraries liblumr and liblumcore.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${LUMR_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${LUMR_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "${LUMR_SUMMARY} - development files\n Headers, CMake and pkg-config files, and the C reference.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${LUMR_TOOLS_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${LUMR_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "${LUMR_SUMMARY} - host programs\n lumr-render renders meshes; lumr-volume resizes, warps and smooths volumes.")
# dpkg-shlibdeps looks for liblumr.so.8, which the tools link, in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
include(CPack)
