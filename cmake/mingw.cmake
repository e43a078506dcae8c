# Cross build for Windows with Debian's MinGW-w64, for the target that
# DRAW_TRIPLE names: i686-w64-mingw32 (g++-mingw-w64-i686) or
# x86_64-w64-mingw32 (g++-mingw-w64-x86-64).  Tests run the result under
# Wine, in a prefix of the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DRAW_TRIPLE MATCHES "^(i686|x86_64)-w64-mingw32$")
	message(FATAL_ERROR "DRAW_TRIPLE '${DRAW_TRIPLE}': not a MinGW-w64 target")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
set(CMAKE_RC_COMPILER ${DRAW_TRIPLE}-windres)

# Quiet and hermetic: no debug channels, no offer to install Mono or
# Gecko, no menu entries for the desktop.
set(DRAW_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
	env WINEPREFIX=${DRAW_WINE_PREFIX} WINEDEBUG=-all
	WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= wine)
