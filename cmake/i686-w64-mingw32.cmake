# Cross toolchain for the 32-bit Windows DLL.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TAMVORN_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
