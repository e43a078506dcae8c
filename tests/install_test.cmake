# Installs the build into a scratch prefix, as a user with umask 077 and
# a DESTDIR of a packaging tool's in the environment would, and checks
# what lands there and the modes that other users need.
file(REMOVE_RECURSE "${PREFIX}")
unset(ENV{DESTDIR})
execute_process(COMMAND sh -c "umask 077 && exec \"$0\" --install \"$1\" --prefix \"$2\""
		"${CMAKE_COMMAND}" "${BUILD_DIR}" "${PREFIX}"
	RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
	message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

# Only those: the packages' own files go into the packages alone.
file(GLOB_RECURSE installed LIST_DIRECTORIES true RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(want "bin;bin/draw;share;share/man;share/man/man1;share/man/man1/draw.1")
if(NOT installed STREQUAL want)
	message(FATAL_ERROR "install put ${installed}, not ${want}")
endif()

# Whatever the umask: directories and the program 755, the manual 644.
foreach(path IN ITEMS . ${installed})
	execute_process(COMMAND stat -c %a "${PREFIX}/${path}" OUTPUT_VARIABLE mode
		OUTPUT_STRIP_TRAILING_WHITESPACE)
	set(want_mode 755)
	if(path MATCHES "\\.1$")
		set(want_mode 644)
	endif()
	if(NOT mode STREQUAL want_mode)
		message(FATAL_ERROR "${path} is ${mode}, not ${want_mode}, after an install with umask 077")
	endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/draw" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^([0-9]+ )+\n$")
	message(FATAL_ERROR "installed draw ran with status ${rc} and printed '${out}'")
endif()
