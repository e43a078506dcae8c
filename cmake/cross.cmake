# What every cross build shares, included by its toolchain file: the
# compiler and the libraries of the target that DRAW_TRIPLE names, as
# Debian's cross compilers install them under /usr/TRIPLE.

# try_compile's projects read the toolchain file too, and need the triple.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DRAW_TRIPLE)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${DRAW_TRIPLE}")

set(CMAKE_CXX_COMPILER ${DRAW_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DRAW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
