# What `cmake --install` puts under its prefix: the program and its
# manual.  With DRAW_RELEASE_DIR, also what each release file holds, a
# component each (deb, rpm, tar, zip), which packaging/release installs
# by itself into the package's root.
include(GNUInstallDirs)

# Directories made by an install are 755 whatever the umask.  CMake asks
# for that mode when it makes them, which the umask still narrows: the
# install notes which of the directories it installs into are missing
# first, and gives those the mode once it has installed everything.
# Directories that were there keep theirs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
	OWNER_READ OWNER_WRITE OWNER_EXECUTE
	GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(DRAW_INSTALL_DIRS . ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
	${CMAKE_INSTALL_DATAROOTDIR}/doc/draw ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
	${CMAKE_INSTALL_DATAROOTDIR}/licenses/draw)
install(CODE "
	set(draw_new_dirs)
	foreach(dir IN ITEMS ${DRAW_INSTALL_DIRS})
		set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\")
		while(NOT EXISTS \"\${path}\")
			list(APPEND draw_new_dirs \"\${path}\")
			get_filename_component(path \"\${path}\" DIRECTORY)
		endwhile()
	endforeach()" ALL_COMPONENTS)
cmake_language(DEFER CALL install CODE "
	foreach(dir IN LISTS draw_new_dirs)
		if(IS_DIRECTORY \"\${dir}\")
			file(CHMOD \"\${dir}\" PERMISSIONS \${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
		endif()
	endforeach()" ALL_COMPONENTS)

if(WIN32)
	# Unpacked where the user likes: everything at its top.
	install(TARGETS draw RUNTIME DESTINATION . COMPONENT runtime)
else()
	install(TARGETS draw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
		COMPONENT runtime)
	install(FILES ${PROJECT_SOURCE_DIR}/draw.1
		DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
endif()

if(NOT DRAW_RELEASE_DIR)
	return()
endif()

# What only the release files hold, as their systems' policies ask, made
# by docs.py: the manual compressed; for Debian, the copyright in its
# machine-readable form and the changelog in its format; for rpm, the
# changelog in its header (packaging/release puts it there); the archives'
# READMEs, which link only to what each holds.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(GZIP gzip REQUIRED)
set(docs ${PROJECT_BINARY_DIR}/package-docs)
set(DRAW_PACKAGE_DOCS ${docs}/draw.1.gz ${docs}/changelog.gz ${docs}/copyright
	${docs}/rpm-changelog ${docs}/README.md ${docs}/README.txt ${docs}/LICENSE.txt)
set(docs_py ${PROJECT_SOURCE_DIR}/packaging/draw_release/docs.py)
add_custom_command(OUTPUT ${DRAW_PACKAGE_DOCS}
	COMMAND ${Python3_EXECUTABLE} ${docs_py} ${PROJECT_SOURCE_DIR} ${docs}
		${DRAW_MAINTAINER} ${DRAW_PACKAGE_RELEASE}
	DEPENDS ${PROJECT_SOURCE_DIR}/draw.1 ${PROJECT_SOURCE_DIR}/CHANGELOG.md
		${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${docs_py}
	COMMENT "The packages' manual page, changelogs, copyright and READMEs"
	VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${DRAW_PACKAGE_DOCS})

if(WIN32)
	# The zip: one folder, its texts with the line endings of Windows.
	install(TARGETS draw RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
	install(FILES ${docs}/LICENSE.txt ${docs}/README.txt
		DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
	return()
endif()

# The Debian package and the RPM: the program and its compressed manual
# under /usr, without the plain manual page that `cmake --install` puts.
foreach(package IN ITEMS deb rpm)
	install(TARGETS draw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
		COMPONENT ${package} EXCLUDE_FROM_ALL)
	install(FILES ${docs}/draw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
		COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${docs}/changelog.gz ${docs}/copyright
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/draw
	COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/draw.lintian-overrides
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
	RENAME draw COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/draw
	COMPONENT rpm EXCLUDE_FROM_ALL)

# The archive for any Linux: one folder, everything at its top.
install(TARGETS draw RUNTIME DESTINATION . COMPONENT tar EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/draw.1 ${PROJECT_SOURCE_DIR}/LICENSE
	${docs}/README.md DESTINATION . COMPONENT tar EXCLUDE_FROM_ALL)
