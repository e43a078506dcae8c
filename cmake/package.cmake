# The release files: the Debian package and the Windows zip, by CPack, and
# the source archive.  Each is built reproducibly: the same commit gives
# the same bytes whatever the path, the time or the umask of the build.

# Release files carry this time in place of the build's.  A builder may
# set it; otherwise it is the last commit's time or, in a source archive,
# which has no history, the time stored in it when it was made.
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
	find_package(Git REQUIRED)
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
	set(DRAW_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(GIT_FOUND)
	execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
		WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
		OUTPUT_VARIABLE DRAW_SOURCE_DATE_EPOCH
		OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
	# A new commit configures anew, to take its time.
	execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
		WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
		OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
	if(EXISTS ${git_dir}/logs/HEAD)
		set_property(DIRECTORY APPEND PROPERTY
			CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
	endif()
elseif(EXISTS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH)
	file(STRINGS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH
		DRAW_SOURCE_DATE_EPOCH LIMIT_COUNT 1)
else()
	message(WARNING "no SOURCE_DATE_EPOCH, commit or stored time: "
		"release files will carry the time of the build")
endif()

set(CPACK_PACKAGE_NAME draw)
set(CPACK_PACKAGE_CONTACT "${DRAW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
"draw prints one line of 20 pseudo-random whole numbers, each from 1 to 64
and each followed by a space, and exits. The numbers come from the C
runtime's linear congruential generator, which draw never seeds, so every
run, on every platform, prints the same line. A failed write or close of
standard output is reported on standard error with exit status 1.")
set(CPACK_STRIP_FILES ON)
# cpack reads it from its environment; cpack_options.cmake puts it there.
set(CPACK_DRAW_SOURCE_DATE_EPOCH "${DRAW_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_modes.cmake)

if(WIN32)
	set(CPACK_GENERATOR ZIP)
else()
	set(CPACK_GENERATOR DEB)
	set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
	set(CPACK_DEBIAN_PACKAGE_SECTION utils)
	set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
	# Debian's name for the target's processor, not the build machine's.
	set(deb_arch_x86_64 amd64)
	set(deb_arch_aarch64 arm64)
	set(deb_arch_s390x s390x)
	set(deb_arch_i686 i386)
	set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
	if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
		message(FATAL_ERROR "no Debian architecture for ${CMAKE_SYSTEM_PROCESSOR}")
	endif()
	# One package of the program and Debian's files, without the plain
	# manual page that `cmake --install` puts beside them.
	set(CPACK_DEB_COMPONENT_INSTALL ON)
	set(CPACK_COMPONENTS_ALL runtime deb)
	set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
include(CPack)

# The source archive: the last commit's tree under draw-VERSION/, and the
# commit's time for builds from it.  The modes and the compression are set
# here, not left to the builder's git configuration.
if(DRAW_PACKAGE AND NOT CMAKE_CROSSCOMPILING AND GIT_FOUND)
	set(name ${PROJECT_NAME}-${PROJECT_VERSION})
	find_program(GZIP gzip REQUIRED)
	add_custom_target(source_archive ALL
		COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR}
			-c tar.umask=022 archive --format=tar --prefix=${name}/
			--add-virtual-file=${name}/SOURCE_DATE_EPOCH:${DRAW_SOURCE_DATE_EPOCH}
			-o ${PROJECT_BINARY_DIR}/${name}.tar HEAD
		COMMAND ${GZIP} -9nf ${PROJECT_BINARY_DIR}/${name}.tar
		BYPRODUCTS ${PROJECT_BINARY_DIR}/${name}.tar.gz
		COMMENT "Source archive ${name}.tar.gz, of the last commit"
		VERBATIM)
endif()
