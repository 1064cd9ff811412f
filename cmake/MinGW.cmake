# What both mingw cross toolchains share; each toolchain file names its
# target triple in TAMVORN_MINGW_PREFIX first. The posix thread model gives
# the test programs std::thread; the DLL itself links no runtime at all.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TAMVORN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMVORN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMVORN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMVORN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Packages are looked for only under the roots, so that nothing of the host's
# /usr is taken for a Windows one; a prefix the consumer names
# (-DCMAKE_PREFIX_PATH=DIR, such as the unpacked Windows archive) is a root
# of its own, searched as it stands.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
