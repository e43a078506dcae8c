# Every platform draw is built for, by the triple of its compiler: the
# names that CMake, qemu-user, Debian and rpm each give its processor.
# Included by the toolchain file and by CMakeLists.txt, so that each name
# is written here alone.  "-": none (no emulator for this machine's own
# processor, no RPM for that platform).
#
#   triple                   system   processor qemu     deb      rpm
set(DRAW_PLATFORMS
	"x86_64-linux-gnu         Linux    x86_64    -        amd64    x86_64"
	"aarch64-linux-gnu        Linux    aarch64   aarch64  arm64    aarch64"
	"s390x-linux-gnu          Linux    s390x     s390x    s390x    s390x"
	"i686-linux-gnu           Linux    i686      i386     i386     i686"
	"arm-linux-gnueabihf      Linux    arm       arm      armhf    armv7hl"
	"arm-linux-gnueabi        Linux    arm       arm      armel    -"
	"powerpc64le-linux-gnu    Linux    ppc64le   ppc64le  ppc64el  ppc64le"
	"mips64el-linux-gnuabi64  Linux    mips64    mips64el mips64el -"
	"mipsel-linux-gnu         Linux    mips      mipsel   mipsel   -"
	"riscv64-linux-gnu        Linux    riscv64   riscv64  riscv64  riscv64"
	"i686-w64-mingw32         Windows  i686      -        -        -"
	"x86_64-w64-mingw32       Windows  x86_64    -        -        -")

# Sets DRAW_SYSTEM, DRAW_PROCESSOR, DRAW_QEMU, DRAW_DEB_ARCH and
# DRAW_RPM_ARCH for TRIPLE, each empty where the table says "-"; stops
# with an error for a triple it does not know.
macro(draw_platform triple)
	set(DRAW_TRIPLE_FOUND OFF)
	foreach(row IN ITEMS ${DRAW_PLATFORMS})
		string(REGEX REPLACE " +" ";" row "${row}")
		list(GET row 0 row_triple)
		if(row_triple STREQUAL "${triple}")
			set(DRAW_TRIPLE_FOUND ON)
			foreach(name IN ITEMS SYSTEM PROCESSOR QEMU DEB_ARCH RPM_ARCH)
				list(POP_FRONT row)
				list(GET row 0 value)
				if(value STREQUAL "-")
					set(value "")
				endif()
				set(DRAW_${name} "${value}")
			endforeach()
		endif()
	endforeach()
	if(NOT DRAW_TRIPLE_FOUND)
		message(FATAL_ERROR "no platform '${triple}' in cmake/platforms.cmake")
	endif()
endmacro()
