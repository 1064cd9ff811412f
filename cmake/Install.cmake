# What `cmake --install` puts in place; scripts/package.sh packs the trees.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAMVORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tamvorn)

# On Windows each architecture has a folder of its own (x86/, x64/) holding
# its DLL, import library, .def, tamvorn.exe, CMake targets and .pc file,
# so that both builds install into one tree. The header, the CMake package's
# entry files, README and licence are shared and identical in both.
if(WIN32)
  set(TAMVORN_BIN_DIR ${TAMVORN_ARCHITECTURE})
  set(TAMVORN_LIB_DIR ${TAMVORN_ARCHITECTURE})
  set(TAMVORN_TARGETS_DIR ${TAMVORN_CMAKE_DIR}/${TAMVORN_ARCHITECTURE})
  set(TAMVORN_PC_DIR ${TAMVORN_ARCHITECTURE}/pkgconfig)
  set(TAMVORN_DOC_DIR .)
else()
  set(TAMVORN_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(TAMVORN_LIB_DIR ${CMAKE_INSTALL_LIBDIR})
  set(TAMVORN_TARGETS_DIR ${TAMVORN_CMAKE_DIR})
  set(TAMVORN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(TAMVORN_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS tamvorn EXPORT TamvornTargets
        RUNTIME DESTINATION ${TAMVORN_BIN_DIR}
        LIBRARY DESTINATION ${TAMVORN_LIB_DIR}
        ARCHIVE DESTINATION ${TAMVORN_LIB_DIR})
install(TARGETS tamvorn_cli RUNTIME DESTINATION ${TAMVORN_BIN_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tamvorn.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # For toolchains that make their own import library from the definitions.
  install(FILES ${PROJECT_SOURCE_DIR}/src/tamvorn.def DESTINATION ${TAMVORN_LIB_DIR} RENAME Tamvorn.def)
endif()

install(EXPORT TamvornTargets NAMESPACE Tamvorn:: DESTINATION ${TAMVORN_TARGETS_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TamvornConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/TamvornConfig.cmake INSTALL_DESTINATION ${TAMVORN_CMAKE_DIR})
# The Windows package serves 32- and 64-bit consumers alike; its
# configuration file picks the architecture's targets.
if(WIN32)
  set(tamvorn_arch_independent ARCH_INDEPENDENT)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TamvornConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ${tamvorn_arch_independent})
install(FILES ${CMAKE_BINARY_DIR}/TamvornConfig.cmake ${CMAKE_BINARY_DIR}/TamvornConfigVersion.cmake
        DESTINATION ${TAMVORN_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so an installed tree
# can be moved.
file(RELATIVE_PATH TAMVORN_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${TAMVORN_PC_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAMVORN_PC_TO_PREFIX "${TAMVORN_PC_TO_PREFIX}")
if(WIN32)
  set(TAMVORN_LINK_NAME Tamvorn)
else()
  set(TAMVORN_LINK_NAME tamvorn)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tamvorn.pc.in ${CMAKE_BINARY_DIR}/tamvorn.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tamvorn.pc DESTINATION ${TAMVORN_PC_DIR})

# The command's manual page and shell completion, where a Linux system
# looks for them.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tamvorn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/tamvorn.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tamvorn)
endif()

# Beside the README, everything its links reach: the docs, the host
# bindings and the example programs that use them.
foreach(document README.md LICENSE)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${document})
    install(FILES ${PROJECT_SOURCE_DIR}/${document} DESTINATION ${TAMVORN_DOC_DIR})
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/bindings DESTINATION ${TAMVORN_DOC_DIR})
# examples/ less the build's own wiring of them into the tests.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${TAMVORN_DOC_DIR}
        REGEX "/examples/(CMakeLists.txt|run_example.cmake)$" EXCLUDE)
