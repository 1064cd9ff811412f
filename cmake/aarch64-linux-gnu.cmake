# Cross toolchain for the 64-bit ARM Linux shared object. The programs run
# under qemu's user-mode emulator, with the loader and C library of the
# cross sysroot. The emulator is the statically linked one: a preload that a
# test sets is meant for the emulated program, and the dynamic emulator's
# own loader would refuse the aarch64 object and say so on stderr.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAMVORN_CROSS_PREFIX aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${TAMVORN_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TAMVORN_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMVORN_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TAMVORN_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMVORN_QEMU_AARCH64} -L ${CMAKE_FIND_ROOT_PATH})
