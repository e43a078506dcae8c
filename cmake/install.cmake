# Install rules.  `cmake --install` takes the program and its manual; the
# Debian package and the Windows zip take what their users expect.
include(GNUInstallDirs)

# Directories made by an install get the same mode whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
	OWNER_READ OWNER_WRITE OWNER_EXECUTE
	GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
	# A zip is unpacked where the user likes: everything at its top, the
	# texts with the line endings Windows' own tools expect.
	install(TARGETS draw RUNTIME DESTINATION . COMPONENT runtime)
	configure_file(${PROJECT_SOURCE_DIR}/LICENSE
		${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
	configure_file(${PROJECT_SOURCE_DIR}/README.md
		${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
	install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt
		${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT runtime)
	return()
endif()

install(TARGETS draw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
	COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/draw.1
	DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)

# What Debian's policy asks of a package, and only the package takes: the
# manual compressed, the copyright in Debian's machine-readable form, the
# changelog in Debian's format, and lintian's overrides.
set(deb ${PROJECT_BINARY_DIR}/deb)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${deb}/draw.1.gz ${deb}/changelog.gz ${deb}/copyright
	COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
		-DOUT=${deb} -DGZIP=${GZIP}
		-DMAINTAINER=${DRAW_MAINTAINER}
		-P ${PROJECT_SOURCE_DIR}/cmake/debian_docs.cmake
	DEPENDS ${PROJECT_SOURCE_DIR}/draw.1 ${PROJECT_SOURCE_DIR}/CHANGELOG.md
		${PROJECT_SOURCE_DIR}/LICENSE
		${PROJECT_SOURCE_DIR}/cmake/debian_docs.cmake
	COMMENT "Debian's manual page, changelog and copyright"
	VERBATIM)
add_custom_target(debian_docs ALL
	DEPENDS ${deb}/draw.1.gz ${deb}/changelog.gz ${deb}/copyright)

install(FILES ${deb}/draw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
	COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb}/changelog.gz ${deb}/copyright
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/draw
	COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/draw.lintian-overrides
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
	RENAME draw COMPONENT deb EXCLUDE_FROM_ALL)
