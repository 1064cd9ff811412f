# Cross toolchain for a 32-bit x86 Linux build of the library, whose tests
# run on the processor models the emulator offers: the 32-bit engine's
# choice on processors that this machine is not.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAMVORN_CROSS_PREFIX i686-linux-gnu)
set(TAMVORN_CROSS_QEMU qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
