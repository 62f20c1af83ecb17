# The Debian packages, made by CPack from the install rules of cmake/ZOAInstall.cmake:
#   zoa      the tool, the bridge, the host libraries and the JSON value library, the
#            sample types, the manual page, the bash completion and the example unit
#            (the install rules' component `runtime`)
#   zoa-dev  the headers, the CMake package and the pkg-config files (`development`)
# installed under /usr. From a configured build:
#   cpack --config build/CPackConfig.cmake -B <folder>
# builds both from the build's own binaries (stripped on the way), with the dependencies
# on the libraries they link found by dpkg-shlibdeps; tests/package/build_and_check_deb.sh
# checks them. The version is the project's, with Debian revision 1.
set(ZOA_DEBIAN_REVISION 1)
set(ZOA_DEBIAN_VERSION ${PROJECT_VERSION}-${ZOA_DEBIAN_REVISION})
set(ZOA_DEBIAN_MAINTAINER "ZOA bridge maintainers <maintainers@users.noreply.c-seed-d523f5da.example>")
# ZOA_RELEASE_DATE_EPOCH (the top CMakeLists.txt) dates the changelog and the manual
# page: a build of the same sources makes the same files.

# Each package's copyright and changelog, as Debian policy wants them: in
# /usr/share/doc/<package>/, the changelog compressed (gzip -9n, no name or time inside).
find_program(ZOA_GZIP gzip REQUIRED)
# string(TIMESTAMP) writes the time that SOURCE_DATE_EPOCH names, when it is set.
set(zoaSavedEpoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${ZOA_RELEASE_DATE_EPOCH})
string(TIMESTAMP ZOA_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${zoaSavedEpoch}")
foreach(package zoa zoa-dev)
  set(CPACK_DEBIAN_PACKAGE_NAME_FOR_CHANGELOG ${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/package/${package}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/${package}/changelog.Debian.gz
    COMMAND ${ZOA_GZIP} -9nkf ${CMAKE_BINARY_DIR}/package/${package}/changelog.Debian
    DEPENDS ${CMAKE_BINARY_DIR}/package/${package}/changelog.Debian
    COMMENT "Compressing the changelog of ${package}")
  list(APPEND ZOA_CHANGELOGS ${CMAKE_BINARY_DIR}/package/${package}/changelog.Debian.gz)
endforeach()
add_custom_target(zoa_changelogs ALL DEPENDS ${ZOA_CHANGELOGS})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/package/zoa/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zoa COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/package/zoa-dev/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zoa-dev COMPONENT development)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zoa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZOA bridge maintainers")
set(CPACK_PACKAGE_CONTACT "${ZOA_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships binaries without their symbols; the debug information stays in the build.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZOA_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOA_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' own dependencies (Thrift, OpenSSL, ICU, pugixml, the C++ runtime) as
# dpkg-shlibdeps finds them in the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries' names carry no version of their own (the host layer's names carry the
# framework's): there is no shlibs file to give other packages. The dynamic linker's
# cache is refreshed through dpkg's ldconfig trigger, which the package activates.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zoa)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
# CPack indents the lines after the synopsis and writes an empty line as " .".
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Thrift remoting bridge and host program of the ZOA component framework
The plug-in library ThriftRpcZOABin that a ZOA kernel loads in every process
taking part in distributed work: components call objects of other processes,
and offer their own, over one Apache Thrift service, in the clear or over TLS.

This package holds the bridge, the ZOA host layer's libraries (the kernel, its
utilities and bridge support), the JSON value library and zoahost, the host
program that serves, calls and describes objects over the bridge, with its
manual page, its bash completion and an example systemd unit.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zoa-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
# The headers use ICU's UnicodeString and OpenSSL, the JSON value library's nlohmann/json;
# the CMake package looks for all three.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "zoa (= ${ZOA_DEBIAN_VERSION}), libicu-dev, libssl-dev, nlohmann-json3-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "cmake, pkg-config")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Headers and build files of the ZOA component framework
Headers of the ZOA host layer, the JSON value library and the host-program
library's bridge loader and identity set-up, with the CMake package
(find_package(ZOA 20)) and pkg-config files, for components and host programs
built against the libraries of the zoa package.")

include(CPack)
