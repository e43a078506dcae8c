# Checks that the program is built for the platform its build names, so
# that a misconfigured cross build cannot quietly build for this machine
# and pass its tests here.  What its header must say is the platform's
# row of cmake/platforms.txt: the file format, the machine and the facts
# that tell platforms of one processor apart and record the oldest
# processor it runs on.  A Linux program's stack must not be executable,
# and its relocations' data read-only once they are done (RELRO).
#
# cmake -DEXE=... -DPLATFORM=... -DTOOL=readelf|objdump -P arch_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/platforms.cmake)
draw_platform(ID "${PLATFORM}" REQUIRED)
set(FORMAT ${DRAW_FORMAT})
set(MACHINE ${DRAW_MACHINE})
set(ABI ${DRAW_ABI})

if(FORMAT MATCHES "^ELF(32|64)(LE|BE)$")
	set(endian little)
	if(CMAKE_MATCH_2 STREQUAL "BE")
		set(endian big)
	endif()
	set(want "Class: +ELF${CMAKE_MATCH_1}" "Data: +2's complement, ${endian} endian"
		"Machine: +${MACHINE}" ${ABI}
		"GNU_STACK[^\n]* RW  " "GNU_RELRO ")
	set(args -h -A -l -W)
elseif(FORMAT MATCHES "^PE32(\\+?)$")
	set(magic 010b)
	if(CMAKE_MATCH_1)
		set(magic 020b)
	endif()
	set(want "file format pei-${MACHINE}" "Magic\t+${magic}" ${ABI})
	set(args -p)
else()
	message(FATAL_ERROR "no file format '${FORMAT}'")
endif()

# The tools' words in English, which no locale translates.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${TOOL} ${args} ${EXE} OUTPUT_VARIABLE header
	RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "${TOOL} ${args} ${EXE} failed: ${rc}")
endif()
foreach(line IN LISTS want)
	if(line MATCHES "^!(.*)")
		set(unwanted "${CMAKE_MATCH_1}")
		if(header MATCHES "${unwanted}")
			message(FATAL_ERROR "${EXE} is not ${FORMAT} ${MACHINE}: "
				"'${unwanted}' in\n${header}")
		endif()
	elseif(NOT header MATCHES "${line}")
		message(FATAL_ERROR "${EXE} is not ${FORMAT} ${MACHINE}: "
			"no '${line}' in\n${header}")
	endif()
endforeach()
message(STATUS "${EXE}: ${FORMAT} ${MACHINE} ${ABI}")
