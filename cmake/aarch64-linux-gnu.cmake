# Cross toolchain for the 64-bit ARM Linux shared object.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAMVORN_CROSS_PREFIX aarch64-linux-gnu)
set(TAMVORN_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
