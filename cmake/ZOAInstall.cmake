# What `cmake --install` places, for authors of components and host programs:
#   bin/zoahost                        the host program, which loads the installed bridge by default
#   lib/libThriftRpcZOABin.so          the bridge (loaded by path, never linked)
#   lib/lib<host library>.so           the three host libraries, and ZOAValueJson (values as JSON)
#   include/ZOA/...                    their public headers
#   include/zoahost/...                the host-program library's bridge loader, program log
#                                      and identity set-up, for host programs of one's own
#   share/ZOA/types/calculator.xml     the sample components' types, as `zoahost serve` knows them
#   share/ZOA/BridgeServer.thrift      the BridgeServer service, for clients in other languages
#   lib/cmake/ZOA/                     the package: find_package(ZOA 20) and the ZOA:: targets
#   lib/pkgconfig/*.pc                 one pkg-config file per host library, one for the bridge
# Everything finds everything else by paths relative to the prefix, so an installation
# works wherever `cmake --install --prefix` put it.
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(folder ${ZOA_INCLUDE_FOLDERS})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
# Of the host-program library (HostProgram/), what a program of one's own needs.
install(FILES ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/BridgeLibrary.h
              ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/ProgramLog.h
              ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/BridgeIdentity.h
              ${CMAKE_SOURCE_DIR}/HostProgram/include/zoahost/ThrowawayIdentity.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zoahost)
install(FILES ${CMAKE_SOURCE_DIR}/SampleComponents/types/calculator.xml DESTINATION ${ZOA_TYPES_INSTALL_DIR})
# The service definition, for a client of one's own in another language (docs/wire.md).
install(FILES ${CMAKE_SOURCE_DIR}/Framework/Remoting/Thrift/Bridge/Protocol/BridgeServer.thrift
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ZOA)

install(EXPORT ZOATargets NAMESPACE ZOA:: DESTINATION ${ZOA_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZOAConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/ZOAConfig.cmake
  INSTALL_DESTINATION ${ZOA_PACKAGE_DIR}
  PATH_VARS ZOA_TYPES_INSTALL_DIR)
# The libraries' names carry the major version: another major is another ABI.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZOAConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZOAConfig.cmake ${CMAKE_BINARY_DIR}/package/ZOAConfigVersion.cmake
  DESTINATION ${ZOA_PACKAGE_DIR})

# pkg-config files locate the prefix from their own folder (${pcfiledir}), so they too
# follow the installation wherever it went.
file(RELATIVE_PATH ZOA_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZOA_PREFIX_FROM_PCFILEDIR "${ZOA_PREFIX_FROM_PCFILEDIR}")
set(ZOA_BRIDGE_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}ThriftRpcZOABin${CMAKE_SHARED_LIBRARY_SUFFIX})
foreach(pc ${ZOA_INSTALLED_HOST_LIBRARIES} ThriftRpcZOABin)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
