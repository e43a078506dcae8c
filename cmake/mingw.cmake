# Cross build for Windows with Debian's MinGW-w64, for the target that
# DRAW_TRIPLE names: i686-w64-mingw32 (g++-mingw-w64-i686) or
# x86_64-w64-mingw32 (g++-mingw-w64-x86-64).  Tests run the result under
# Wine, in a prefix of the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
# try_compile's projects read this file too, and need the triple.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DRAW_TRIPLE)
if(NOT DRAW_TRIPLE MATCHES "^(i686|x86_64)-w64-mingw32$")
	message(FATAL_ERROR "DRAW_TRIPLE '${DRAW_TRIPLE}': not a MinGW-w64 target")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})

set(CMAKE_CXX_COMPILER ${DRAW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${DRAW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DRAW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Quiet and hermetic: no debug channels, no offer to install Mono or Gecko.
set(CMAKE_CROSSCOMPILING_EMULATOR
	env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
	WINEDLLOVERRIDES=mscoree,mshtml= wine)
