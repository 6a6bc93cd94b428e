# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts under the prefix:
#   lib/liblumr.so*, lib/liblumcore.so*        the libraries (soname by major version)
#   include/lumr.h, include/lumcore.h
#   lib/cmake/lumr/                             find_package(lumr CONFIG): target lumr::lumr
#   lib/pkgconfig/lumr.pc                       pkg-config lumr
#   bin/lumr-render, bin/lumr-volume            with LUMR_APPS
#   share/doc/lumr/copyright                    the licence
# and, for the top-level project, the Debian package that `make package` builds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(LUMR_SUMMARY "ray tracing, spherical harmonics and volume processing primitives (C interface)")

# liblumr finds liblumcore beside it, wherever the prefix is.
set_target_properties(lumr lumcore PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${PROJECT_VERSION_MAJOR}
                                              INSTALL_RPATH "\$ORIGIN")

install(TARGETS lumr lumcore EXPORT lumrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/lumr.h ${PROJECT_SOURCE_DIR}/include/lumcore.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package. Its files locate the prefix from their own folder, so the
# installed tree may be moved.
set(LUMR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumr)
install(EXPORT lumrTargets NAMESPACE lumr:: DESTINATION ${LUMR_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/lumrConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/lumrConfig.cmake
                              INSTALL_DESTINATION ${LUMR_CMAKE_DIR})
# find_package(lumr 8.1) accepts 8.1 and any later 8.x, not 9.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lumrConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lumrConfig.cmake ${PROJECT_BINARY_DIR}/lumrConfigVersion.cmake
        DESTINATION ${LUMR_CMAKE_DIR})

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
install(FILES ${PROJECT_BINARY_DIR}/lumr.pc DESTINATION ${LUMR_PKGCONFIG_DIR})

# The host programs find the libraries beside them in any prefix.
if(LUMR_APPS)
  set_target_properties(lumr-render lumr-volume PROPERTIES
                        INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS lumr-render lumr-volume RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# `make package`: one Debian package with everything above, installed under
# /usr; its dependencies on other packages come from the binaries' needs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${LUMR_SUMMARY})
set(CPACK_PACKAGE_CONTACT "lumr developers <lumr@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
