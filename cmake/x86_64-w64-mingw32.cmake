# Cross toolchain for the 64-bit (x64) Windows DLL.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TAMVORN_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
