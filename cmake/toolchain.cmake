# The toolchain file of every cross build: Debian's cross compiler for the
# row of cmake/platforms.txt that DRAW_PLATFORM names (its triple's
# g++-aarch64-linux-gnu, g++-mingw-w64-i686, ...), with its libraries
# under /usr/TRIPLE.  Tests run the program under
# qemu-user for Linux, where draw is static and needs no target libraries
# beside it, or under Wine, in a prefix of the build tree's own.

# try_compile's projects read this file too, and need the platform.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DRAW_PLATFORM)
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
draw_platform(PRESET "${DRAW_PLATFORM}" REQUIRED)

set(CMAKE_SYSTEM_NAME ${DRAW_SYSTEM})
set(CMAKE_SYSTEM_PROCESSOR ${DRAW_PROCESSOR})
set(CMAKE_CXX_COMPILER ${DRAW_TRIPLE}-g++)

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
