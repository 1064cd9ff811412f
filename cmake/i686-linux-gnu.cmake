# Cross toolchain for a 32-bit x86 Linux build of the library, whose tests
# run under qemu's user-mode emulator on the processor models it offers: the
# 32-bit engine's choice on processors that this machine is not. The
# emulator is the statically linked one, as for 64-bit ARM.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAMVORN_CROSS_PREFIX i686-linux-gnu)

set(CMAKE_C_COMPILER ${TAMVORN_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TAMVORN_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMVORN_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TAMVORN_QEMU_I386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMVORN_QEMU_I386} -L ${CMAKE_FIND_ROOT_PATH})
