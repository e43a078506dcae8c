# Cross build for another Linux processor with Debian's cross compilers,
# for the target that DRAW_TRIPLE names, such as aarch64-linux-gnu
# (g++-aarch64-linux-gnu).  draw is linked statically, so tests run it
# under qemu-user with no target libraries beside it.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT DRAW_TRIPLE MATCHES "^[^-]+-linux-gnu$")
	message(FATAL_ERROR "DRAW_TRIPLE '${DRAW_TRIPLE}': not a Linux target")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

# qemu names the 32-bit x86 emulator after the i386, not the i686.
set(qemu ${CMAKE_SYSTEM_PROCESSOR})
if(qemu MATCHES "^i[3-6]86$")
	set(qemu i386)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu})
