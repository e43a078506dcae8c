# Installs the build into a scratch prefix and checks what lands there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
	RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(file IN ITEMS bin/draw share/man/man1/draw.1)
	if(NOT EXISTS "${PREFIX}/${file}")
		message(FATAL_ERROR "install did not put ${file}")
	endif()
endforeach()

# Only those: Debian's own files go into its package alone.
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
if(NOT installed STREQUAL "bin/draw;share/man/man1/draw.1")
	message(FATAL_ERROR "install put ${installed}")
endif()

execute_process(COMMAND "${PREFIX}/bin/draw" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^([0-9]+ )+\n$")
	message(FATAL_ERROR "installed draw ran with status ${rc} and printed '${out}'")
endif()
