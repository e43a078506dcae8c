# The release files of this build: the Debian package, the RPM and the
# archive of the program for any Linux, or the Windows zip, by CPack; the source archive; and release.json, which tells
# packaging/release and the bill of materials what they are.  Each is
# built reproducibly: the same commit gives the same bytes whatever the
# path, the time or the umask of the build.

# The packages' manual page and changelogs are made by docs.py.
find_package(Python3 COMPONENTS Interpreter)
find_program(GZIP gzip)
if(NOT Python3_FOUND OR NOT GZIP)
	message(STATUS "draw: no python3 or gzip: no packages")
	return()
endif()

# Release files carry this time in place of the build's.  A builder may
# set it; otherwise it is the last commit's time or, in a source archive,
# which has no history, the time stored in it when it was made.
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
	find_package(Git)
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

# The packages' architecture names: a cross build's from its row of
# cmake/platforms.txt, a native build's from this system's dpkg and rpm.
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
	foreach(kind IN ITEMS DEB RPM)
		set(DRAW_${kind}_ARCH "")
	endforeach()
	find_program(DPKG dpkg)
	find_program(RPM rpm)
	if(DPKG)
		execute_process(COMMAND ${DPKG} --print-architecture
			OUTPUT_VARIABLE DRAW_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
	endif()
	if(RPM)
		execute_process(COMMAND ${RPM} --eval "%{_arch}"
			OUTPUT_VARIABLE DRAW_RPM_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
	endif()
endif()

# What only the packages hold, as their systems' policies ask: the manual
# compressed; for Debian, the copyright in its machine-readable form, the
# changelog in its format and lintian's overrides; for rpm, the license,
# which the package marks as such, and the changelog in its header.
set(docs ${PROJECT_BINARY_DIR}/package-docs)
set(DRAW_PACKAGE_DOCS ${docs}/draw.1.gz ${docs}/changelog.gz ${docs}/copyright
	${docs}/rpm-changelog ${docs}/README.md ${docs}/README.txt)
add_custom_command(OUTPUT ${DRAW_PACKAGE_DOCS}
	COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/docs.py
		${PROJECT_SOURCE_DIR} ${docs} ${DRAW_MAINTAINER} ${DRAW_PACKAGE_RELEASE}
	DEPENDS ${PROJECT_SOURCE_DIR}/draw.1 ${PROJECT_SOURCE_DIR}/CHANGELOG.md
		${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
		${CMAKE_CURRENT_LIST_DIR}/docs.py
	COMMENT "The packages' manual page, changelogs, copyright and READMEs"
	VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${DRAW_PACKAGE_DOCS})

if(WIN32)
	# The zip's texts, with the line endings Windows' own tools expect.
	configure_file(${PROJECT_SOURCE_DIR}/LICENSE
		${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
	install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt ${docs}/README.txt
		DESTINATION . COMPONENT runtime)
else()
	# The archive for any Linux: everything at the top of its folder.
	install(TARGETS draw RUNTIME DESTINATION . COMPONENT tar EXCLUDE_FROM_ALL)
	install(FILES ${PROJECT_SOURCE_DIR}/draw.1 ${PROJECT_SOURCE_DIR}/LICENSE
		${docs}/README.md DESTINATION . COMPONENT tar EXCLUDE_FROM_ALL)
	install(FILES ${docs}/draw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
		COMPONENT manual_gz EXCLUDE_FROM_ALL)
	install(FILES ${docs}/changelog.gz ${docs}/copyright
		DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/draw
		COMPONENT deb EXCLUDE_FROM_ALL)
	install(FILES ${CMAKE_CURRENT_LIST_DIR}/draw.lintian-overrides
		DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
		RENAME draw COMPONENT deb EXCLUDE_FROM_ALL)
	install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
		DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/draw
		COMPONENT rpm EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME draw)
set(CPACK_PACKAGE_VENDOR "${DRAW_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${DRAW_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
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
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_reproducible.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_reproducible.cmake)

set(version ${PROJECT_VERSION})
if(WIN32)
	set(CPACK_GENERATOR ZIP)
	math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
	set(CPACK_PACKAGE_FILE_NAME draw-${version}-win${bits})
	set(DRAW_ZIP_FILE ${CPACK_PACKAGE_FILE_NAME}.zip)
	include(CPack)
else()
	# Each package holds the program and the files its system's policy
	# asks for, without the plain manual page that `cmake --install` puts
	# beside them; cpack_options.cmake picks the components for each
	# generator.  The RPM is made first: see cpack_options.cmake.
	set(CPACK_GENERATOR)
	find_program(RPMBUILD rpmbuild)
	if(DRAW_RPM_ARCH AND NOT RPMBUILD)
		message(STATUS "draw: no rpmbuild (Debian's rpm): no RPM")
	elseif(DRAW_RPM_ARCH)
		list(APPEND CPACK_GENERATOR RPM)
		set(CPACK_RPM_COMPONENT_INSTALL ON)
		set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
		set(CPACK_RPM_PACKAGE_RELEASE ${DRAW_PACKAGE_RELEASE})
		set(CPACK_RPM_PACKAGE_ARCHITECTURE ${DRAW_RPM_ARCH})
		set(CPACK_RPM_PACKAGE_LICENSE ${DRAW_LICENSE})
		string(SUBSTRING "${PROJECT_DESCRIPTION}" 0 1 first)
		string(SUBSTRING "${PROJECT_DESCRIPTION}" 1 -1 rest)
		string(TOUPPER "${first}" first)
		set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
		set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
		set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
		# Installed where it was built for, /usr, as the system's own packages.
		set(CPACK_PACKAGE_RELOCATABLE OFF)
		set(CPACK_RPM_CHANGELOG_FILE ${docs}/rpm-changelog)
		set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/draw/LICENSE")
		# Directories that the system's own packages own.
		set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
			/usr/share/man /usr/share/man/man1 /usr/share/licenses)
		# The program is stripped already, by the target's own strip: rpm's
		# steps after the install would strip it with this machine's, and
		# make a debug package and build-id links.  The build's host and
		# time come from SOURCE_DATE_EPOCH, so that the same commit gives
		# the same bytes.
		set(CPACK_RPM_SPEC_INSTALL_POST /bin/true)
		set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${DRAW_MAINTAINER}
%define debug_package %{nil}
%define _build_id_links none
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
		set(DRAW_RPM_FILE draw-${version}-${DRAW_PACKAGE_RELEASE}.${DRAW_RPM_ARCH}.rpm)
	endif()
	if(DRAW_DEB_ARCH)
		list(APPEND CPACK_GENERATOR DEB)
		set(CPACK_DEB_COMPONENT_INSTALL ON)
		set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
		set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
		set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DRAW_DEB_ARCH})
		set(CPACK_DEBIAN_PACKAGE_SECTION utils)
		set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
		set(DRAW_DEB_FILE draw_${version}_${DRAW_DEB_ARCH}.deb)
	else()
		message(STATUS "draw: no dpkg: no Debian package, and no .tar.gz, named by its architecture")
	endif()
	# The archive is named by the Debian architecture, which tells every
	# platform apart; README maps `uname -m` to it.
	if(DRAW_DEB_ARCH)
		list(APPEND CPACK_GENERATOR TGZ)
		set(CPACK_DRAW_TAR_NAME draw-${version}-linux-${DRAW_DEB_ARCH})
		set(DRAW_TAR_FILE ${CPACK_DRAW_TAR_NAME}.tar.gz)
	endif()
	if(CPACK_GENERATOR)
		include(CPack)
	endif()
endif()

# The source archive: the last commit's tree under draw-VERSION/, and the
# time for builds from it.  The modes and the compression are set here,
# not left to the builder's git configuration.  A tree unpacked from the
# archive has no history to make it from: there the archive itself, beside
# the tree where it was unpacked or where DRAW_SOURCE_ARCHIVE says, is
# taken as it is.  Not part of `all`: the package preset builds it.
set(name ${PROJECT_NAME}-${version})
set(DRAW_SOURCE_ARCHIVE_FILE ${name}.tar.gz)
if(CMAKE_CROSSCOMPILING)
	set(DRAW_SOURCE_ARCHIVE_FILE)
elseif(GIT_FOUND)
	add_custom_target(source_archive
		COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR}
			-c tar.umask=022 archive --format=tar --prefix=${name}/
			--add-virtual-file=${name}/SOURCE_DATE_EPOCH:${DRAW_SOURCE_DATE_EPOCH}
			-o ${PROJECT_BINARY_DIR}/${name}.tar HEAD
		COMMAND ${GZIP} -9nf ${PROJECT_BINARY_DIR}/${name}.tar
		BYPRODUCTS ${PROJECT_BINARY_DIR}/${name}.tar.gz
		COMMENT "Source archive ${name}.tar.gz, of the last commit"
		VERBATIM)
else()
	set(DRAW_SOURCE_ARCHIVE ${PROJECT_SOURCE_DIR}/../${name}.tar.gz CACHE FILEPATH
		"The source archive this tree was unpacked from")
	add_custom_target(source_archive
		COMMAND ${CMAKE_COMMAND} -E copy ${DRAW_SOURCE_ARCHIVE}
			${PROJECT_BINARY_DIR}/${name}.tar.gz
		BYPRODUCTS ${PROJECT_BINARY_DIR}/${name}.tar.gz
		COMMENT "Source archive ${name}.tar.gz, as given (DRAW_SOURCE_ARCHIVE)"
		VERBATIM)
endif()

# What packaging/release and the bills of materials read of this build:
# the files it makes (each named once here, for the tests too) and the
# facts about them.
set(DRAW_RELEASE_FILES ${DRAW_RPM_FILE} ${DRAW_DEB_FILE} ${DRAW_TAR_FILE}
	${DRAW_ZIP_FILE} ${DRAW_SOURCE_ARCHIVE_FILE})
list(TRANSFORM DRAW_RELEASE_FILES REPLACE "(.+)" "\"\\1\"")
list(JOIN DRAW_RELEASE_FILES ", " DRAW_RELEASE_FILES_JSON)
configure_file(${CMAKE_CURRENT_LIST_DIR}/release.json.in release.json @ONLY)
