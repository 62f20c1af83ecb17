# What `cmake --install` places, for authors of components and host programs:
#   bin/zoahost                        the host program, which loads the installed bridge by default
#   lib/libThriftRpcZOABin.so          the bridge (loaded by path, never linked)
#   lib/lib<host library>.so           the three host libraries, and ZOAValueJson (values as JSON)
#   include/ZOA/...                    their public headers
#   include/zoahost/...                the host-program library's bridge loader, program log
#                                      and identity set-up, for host programs of one's own
#   share/ZOA/types/calculator.xml     the sample components' types, as `zoahost serve` knows them
#   share/ZOA/systemd/zoahost.service  an example unit of Type=notify for `zoahost serve`
#   share/man/man1/zoahost.1.gz        the manual page
#   share/bash-completion/completions/zoahost   bash completion of the commands and options
#   share/ZOA/BridgeServer.thrift      the BridgeServer service, for clients in other languages
#   lib/cmake/ZOA/                     the package: find_package(ZOA 20) and the ZOA:: targets
#   lib/pkgconfig/*.pc                 one pkg-config file per host library, one for the bridge
#   share/doc/zoa/, share/doc/zoa-dev/ the copyright and changelog of each Debian package
# Everything finds everything else by paths relative to the prefix, so an installation
# works wherever `cmake --install --prefix` put it.
#
# Each rule belongs to one of two components, which the Debian packages follow
# (cmake/ZOAPackage.cmake): `runtime` (package zoa: the tool, the bridge, the libraries it
# loads and what runs with them) and `development` (package zoa-dev: headers, the CMake
# package, the pkg-config files).
include(CMakePackageConfigHelpers)

set(ZOA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZOA)
set(ZOA_TYPES_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/ZOA/types)

# The host libraries and the JSON value library beside them; each comes with its include/
# folder and a pkg-config file.
set(ZOA_INSTALLED_HOST_LIBRARIES ZOAKernelUtil_20_0 ZOAKernel_20 ZOABridgeSupport_20_0 ZOAValueJson)
set(ZOA_INCLUDE_FOLDERS Host/ZOAKernelUtil_20_0 Host/ZOAKernel_20 Host/ZOABridgeSupport_20_0 ValueJson)

# The libraries find each other in their own folder; zoahost finds them from bin/. The
# bridge is loaded by path but links the host libraries, so it needs the same.
file(RELATIVE_PATH ZOA_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(${ZOA_INSTALLED_HOST_LIBRARIES} ThriftRpcZOABin PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(zoahost PROPERTIES INSTALL_RPATH "$ORIGIN/${ZOA_LIBDIR_FROM_BINDIR}")

install(TARGETS ${ZOA_INSTALLED_HOST_LIBRARIES} ThriftRpcZOABin ZOAHostProgram zoahost
  EXPORT ZOATargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
foreach(folder ${ZOA_INCLUDE_FOLDERS})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT development)
endforeach()
# Of the host-program library (HostProgram/), what a program of one's own needs.
install(FILES ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/BridgeLibrary.h
              ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/ProgramLog.h
              ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/BridgeIdentity.h
              ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/ThrowawayIdentity.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zoahost COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/SampleComponents/types/calculator.xml DESTINATION ${ZOA_TYPES_INSTALL_DIR}
        COMPONENT runtime)
# The service definition, for a client of one's own in another language (docs/wire.md).
install(FILES ${CMAKE_SOURCE_DIR}/Framework/Remoting/Thrift/Bridge/Protocol/BridgeServer.thrift
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ZOA COMPONENT runtime)

# The manual page (built from zoahost/zoahost.1.scd at build time, zoahost/CMakeLists.txt)
# and the bash completion.
install(FILES ${ZOA_MANUAL_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/zoahost/zoahost-completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zoahost COMPONENT runtime)
# The example unit names the installed zoahost by its absolute path, which is known only
# when the installation runs (`cmake --install --prefix` may choose any prefix): it is
# written then, into a folder of its own per prefix, so that installations running at
# once into different prefixes (the package tests) do not write one file.
install(CODE "
  set(ZOA_INSTALLED_ZOAHOST \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zoahost\")
  string(MD5 zoaPrefixHash \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(zoaUnitDir \"${CMAKE_BINARY_DIR}/package/systemd-\${zoaPrefixHash}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/zoahost/zoahost.service.in\" \"\${zoaUnitDir}/zoahost.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/ZOA/systemd\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${zoaUnitDir}/zoahost.service\")
" COMPONENT runtime)

install(EXPORT ZOATargets NAMESPACE ZOA:: DESTINATION ${ZOA_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZOAConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/ZOAConfig.cmake
  INSTALL_DESTINATION ${ZOA_PACKAGE_DIR}
  PATH_VARS ZOA_TYPES_INSTALL_DIR)
# The libraries' names carry the major version: another major is another ABI.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZOAConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZOAConfig.cmake ${CMAKE_BINARY_DIR}/package/ZOAConfigVersion.cmake
  DESTINATION ${ZOA_PACKAGE_DIR} COMPONENT development)

# pkg-config files locate the prefix from their own folder (${pcfiledir}), so they too
# follow the installation wherever it went.
file(RELATIVE_PATH ZOA_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZOA_PREFIX_FROM_PCFILEDIR "${ZOA_PREFIX_FROM_PCFILEDIR}")
set(ZOA_BRIDGE_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}ThriftRpcZOABin${CMAKE_SHARED_LIBRARY_SUFFIX})
foreach(pc ${ZOA_INSTALLED_HOST_LIBRARIES} ThriftRpcZOABin)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()
