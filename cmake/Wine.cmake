# Runs the cross-built Windows programs under wine, with a prefix kept inside
# the build tree so that nothing outside it is touched. 64-bit programs need
# the wine64 loader, named to wine as its loader too, and a 64-bit prefix
# (which also runs 32-bit programs); the `wine` launcher would pick the
# 32-bit loader first.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(TAMVORN_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(tamvorn_wine_loader WINELOADER=${TAMVORN_WINE})
else()
  find_program(TAMVORN_WINE wine REQUIRED)
  set(tamvorn_wine_loader)
endif()
# Tests that capture a program's output keep one server running, so that
# each run does not wait for wine's helpers to let go of its pipes.
find_program(TAMVORN_WINESERVER wineserver REQUIRED)
set(TAMVORN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${TAMVORN_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${tamvorn_wine_loader}
    ${TAMVORN_WINE})
