# What the Linux cross toolchains share; each toolchain file names its
# processor, its target triple in TAMVORN_CROSS_PREFIX and its emulator in
# TAMVORN_CROSS_QEMU first. The programs run under qemu's user-mode emulator
# with the loader and C library of the cross sysroot. The emulator is the
# statically linked one: a preload that a test sets is meant for the
# emulated program, and the dynamic emulator's own loader would refuse the
# foreign object and say so on stderr.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TAMVORN_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TAMVORN_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMVORN_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TAMVORN_CROSS_EMULATOR ${TAMVORN_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMVORN_CROSS_EMULATOR} -L ${CMAKE_FIND_ROOT_PATH})
