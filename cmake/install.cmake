# Install rules.  `cmake --install` takes the program and its manual; the
# Debian package, the RPM and the Windows zip take what their users expect.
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

# What only the packages take, as their systems' policies ask: the manual
# compressed; for Debian, the copyright in its machine-readable form, the
# changelog in its format and lintian's overrides; for rpm, the license,
# which the package marks as such, and the changelog in the package's
# header (cmake/package.cmake).
set(docs ${PROJECT_BINARY_DIR}/package-docs)
set(DRAW_PACKAGE_DOCS ${docs}/draw.1.gz ${docs}/changelog.gz ${docs}/copyright
	${docs}/rpm-changelog)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${DRAW_PACKAGE_DOCS}
	COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
		-DOUT=${docs} -DGZIP=${GZIP}
		-DMAINTAINER=${DRAW_MAINTAINER}
		-P ${PROJECT_SOURCE_DIR}/cmake/scripts/package_docs.cmake
	DEPENDS ${PROJECT_SOURCE_DIR}/draw.1 ${PROJECT_SOURCE_DIR}/CHANGELOG.md
		${PROJECT_SOURCE_DIR}/LICENSE
		${PROJECT_SOURCE_DIR}/cmake/scripts/package_docs.cmake
	COMMENT "The packages' manual page, changelogs and copyright"
	VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${DRAW_PACKAGE_DOCS})

install(FILES ${docs}/draw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
	COMPONENT manual_gz EXCLUDE_FROM_ALL)
install(FILES ${docs}/changelog.gz ${docs}/copyright
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/draw
	COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/draw.lintian-overrides
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
	RENAME draw COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/draw
	COMPONENT rpm EXCLUDE_FROM_ALL)
