# Checks that the program is built for the platform its build names, so
# that a misconfigured cross build cannot quietly build for this machine
# and pass its tests here.  Where two platforms share a processor, what
# tells their ABIs apart is checked too.
#
# cmake -DEXE=... -DTRIPLE=... -DTOOL=readelf|objdump -P arch_test.cmake

# What the file's headers say (readelf -h -A, objdump -p), by triple; a
# line that starts with "!" must not be there.
set(elf64le "Class: +ELF64" "Data: +2's complement, little endian")
set(elf32le "Class: +ELF32" "Data: +2's complement, little endian")
set(x86_64-linux-gnu ${elf64le} "Machine: +Advanced Micro Devices X86-64")
set(aarch64-linux-gnu ${elf64le} "Machine: +AArch64")
set(s390x-linux-gnu "Class: +ELF64" "Data: +2's complement, big endian" "Machine: +IBM S/390")
set(i686-linux-gnu ${elf32le} "Machine: +Intel 80386")
# Hard float passes floating-point arguments in VFP registers; soft float
# (armel) in the integer ones, and says nothing of it.
set(arm-linux-gnueabihf ${elf32le} "Machine: +ARM" "Tag_ABI_VFP_args: VFP registers")
set(arm-linux-gnueabi ${elf32le} "Machine: +ARM" "!Tag_ABI_VFP_args")
set(powerpc64le-linux-gnu ${elf64le} "Machine: +PowerPC64" "Flags: +0x2, abiv2")
set(mips64el-linux-gnuabi64 ${elf64le} "Machine: +MIPS R3000")
set(mipsel-linux-gnu ${elf32le} "Machine: +MIPS R3000" "Flags: .*o32")
set(riscv64-linux-gnu ${elf64le} "Machine: +RISC-V" "Flags: .*double-float ABI")
set(i686-w64-mingw32 "file format pei-i386" "Magic\t+010b")
set(x86_64-w64-mingw32 "file format pei-x86-64" "Magic\t+020b")

set(want ${${TRIPLE}})
if(NOT want)
	message(FATAL_ERROR "no header known for ${TRIPLE}")
endif()
if(TRIPLE MATCHES "mingw")
	set(args -p)
else()
	set(args -h -A)
endif()
execute_process(COMMAND ${TOOL} ${args} ${EXE} OUTPUT_VARIABLE header
	RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "${TOOL} ${args} ${EXE} failed: ${rc}")
endif()
foreach(line IN LISTS want)
	if(line MATCHES "^!(.*)")
		set(unwanted "${CMAKE_MATCH_1}")
		if(header MATCHES "${unwanted}")
			message(FATAL_ERROR "${EXE} is not for ${TRIPLE}: "
				"'${unwanted}' in\n${header}")
		endif()
	elseif(NOT header MATCHES "${line}")
		message(FATAL_ERROR "${EXE} is not for ${TRIPLE}: "
			"no '${line}' in\n${header}")
	endif()
endforeach()
message(STATUS "${EXE}: ${TRIPLE}")
