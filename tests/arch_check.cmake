# Checks that the program is built for the processor its build names, so
# that a misconfigured cross build cannot quietly build for this machine
# and pass its tests here.
#
# cmake -DEXE=... -DPROCESSOR=... -DSYSTEM=Linux|Windows -DTOOL=readelf|objdump -P arch_check.cmake

# What the file's header says, by system and processor.
set(Linux_x86_64 "Class: +ELF64" "Data: +2's complement, little endian" "Machine: +Advanced Micro Devices X86-64")
set(Linux_aarch64 "Class: +ELF64" "Data: +2's complement, little endian" "Machine: +AArch64")
set(Linux_s390x "Class: +ELF64" "Data: +2's complement, big endian" "Machine: +IBM S/390")
set(Linux_i686 "Class: +ELF32" "Data: +2's complement, little endian" "Machine: +Intel 80386")
set(Windows_i686 "file format pei-i386" "Magic\t+010b")
set(Windows_x86_64 "file format pei-x86-64" "Magic\t+020b")

set(want ${${SYSTEM}_${PROCESSOR}})
if(NOT want)
	message(FATAL_ERROR "no header known for ${SYSTEM} on ${PROCESSOR}")
endif()
if(SYSTEM STREQUAL "Windows")
	set(args -p)
else()
	set(args -h)
endif()
execute_process(COMMAND ${TOOL} ${args} ${EXE} OUTPUT_VARIABLE header
	RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "${TOOL} ${args} ${EXE} failed: ${rc}")
endif()
foreach(line IN LISTS want)
	if(NOT header MATCHES "${line}")
		message(FATAL_ERROR "${EXE} is not for ${SYSTEM} on ${PROCESSOR}: "
			"no '${line}' in\n${header}")
	endif()
endforeach()
message(STATUS "${EXE}: ${SYSTEM} on ${PROCESSOR}")
