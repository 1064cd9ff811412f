# Runs the cross-built Windows programs under wine, with a prefix kept inside
# the build tree so that nothing outside it is touched.
find_program(TAMVORN_WINE wine REQUIRED)
set(TAMVORN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${TAMVORN_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    ${TAMVORN_WINE})
