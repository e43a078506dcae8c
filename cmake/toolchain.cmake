# The toolchain file of a build for one row of cmake/platforms.txt, the one
# DRAW_PLATFORM names: Debian's compiler for its triple
# (aarch64-linux-gnu-g++, i686-w64-mingw32-g++, ...), with its libraries
# under /usr/TRIPLE.  The row of this machine's own processor is a native
# build.  Tests run another processor's program under qemu-user, where
# draw is static and needs no target libraries beside it, and Windows'
# under Wine, in a prefix of the build tree's own.

# try_compile's projects read this file too, and need the platform.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DRAW_PLATFORM)
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
draw_platform(ID "${DRAW_PLATFORM}" REQUIRED)

set(CMAKE_CXX_COMPILER ${DRAW_TRIPLE}-g++)
if(DRAW_SYSTEM STREQUAL CMAKE_HOST_SYSTEM_NAME
		AND DRAW_PROCESSOR STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
	return()
endif()

set(CMAKE_SYSTEM_NAME ${DRAW_SYSTEM})
set(CMAKE_SYSTEM_PROCESSOR ${DRAW_PROCESSOR})
set(CMAKE_FIND_ROOT_PATH /usr/${DRAW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DRAW_SYSTEM STREQUAL "Windows")
	set(CMAKE_RC_COMPILER ${DRAW_TRIPLE}-windres)
	# Quiet and hermetic: no debug channels, no offer to install Mono or
	# Gecko, no menu entries for the desktop.
	set(DRAW_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
	set(CMAKE_CROSSCOMPILING_EMULATOR
		env WINEPREFIX=${DRAW_WINE_PREFIX} WINEDEBUG=-all
		WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= wine)
else()
	set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${DRAW_QEMU})
endif()
