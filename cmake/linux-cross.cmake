# Cross build for another Linux processor with Debian's cross compilers,
# for the target that DRAW_TRIPLE names, such as aarch64-linux-gnu
# (g++-aarch64-linux-gnu).  draw is linked statically, so tests run it
# under qemu-user with no target libraries beside it.
set(CMAKE_SYSTEM_NAME Linux)
# try_compile's projects read this file too, and need the triple.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DRAW_TRIPLE)
if(NOT DRAW_TRIPLE MATCHES "^([^-]+)-linux-gnu$")
	message(FATAL_ERROR "DRAW_TRIPLE '${DRAW_TRIPLE}': not a Linux target")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})

set(CMAKE_CXX_COMPILER ${DRAW_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DRAW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu names the 32-bit x86 emulator after the i386, not the i686.
set(qemu ${CMAKE_SYSTEM_PROCESSOR})
if(qemu MATCHES "^i[3-6]86$")
	set(qemu i386)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu})
