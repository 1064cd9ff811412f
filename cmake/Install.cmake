# What `cmake --install` puts in place, and the archive `cpack` makes of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAMVORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tamvorn)

install(TARGETS tamvorn EXPORT TamvornTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tamvorn_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tamvorn.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # For toolchains that make their own import library from the definitions.
  install(FILES ${PROJECT_SOURCE_DIR}/src/tamvorn.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RENAME Tamvorn.def)
endif()

install(EXPORT TamvornTargets NAMESPACE Tamvorn:: DESTINATION ${TAMVORN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TamvornConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/TamvornConfig.cmake INSTALL_DESTINATION ${TAMVORN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TamvornConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TamvornConfig.cmake ${CMAKE_BINARY_DIR}/TamvornConfigVersion.cmake
        DESTINATION ${TAMVORN_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so an installed tree
# can be moved.
file(RELATIVE_PATH TAMVORN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAMVORN_PC_TO_PREFIX "${TAMVORN_PC_TO_PREFIX}")
if(WIN32)
  set(TAMVORN_LINK_NAME Tamvorn)
else()
  set(TAMVORN_LINK_NAME tamvorn)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tamvorn.pc.in ${CMAKE_BINARY_DIR}/tamvorn.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tamvorn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
  set(TAMVORN_DOC_DIR .)
else()
  set(TAMVORN_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
foreach(document README.md LICENSE)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${document})
    install(FILES ${PROJECT_SOURCE_DIR}/${document} DESTINATION ${TAMVORN_DOC_DIR})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME Tamvorn)
set(CPACK_PACKAGE_VENDOR "The Tamvorn developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Tamvorn-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME Tamvorn-${PROJECT_VERSION}-linux)
endif()
include(CPack)
