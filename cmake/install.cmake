# What `cmake --install` puts under its prefix: the program and its
# manual.  The packages take their own files besides (packaging/package.cmake).
include(GNUInstallDirs)

# Directories made by an install get the same mode whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
	OWNER_READ OWNER_WRITE OWNER_EXECUTE
	GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
	# Unpacked where the user likes: everything at its top.
	install(TARGETS draw RUNTIME DESTINATION . COMPONENT runtime)
	return()
endif()

install(TARGETS draw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
	COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/draw.1
	DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
