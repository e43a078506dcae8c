# What `cmake --install` puts under its prefix: the program and its
# manual.  packaging/release makes every release file from this install.
include(GNUInstallDirs)

if(WIN32)
	# Unpacked where the user likes: everything at its top.
	install(TARGETS draw RUNTIME DESTINATION .)
	return()
endif()

# Directories made by an install are 755 whatever the umask.  CMake asks
# for that mode when it makes them, which the umask still narrows: the
# install notes which of the directories it installs into are missing
# first, and gives those the mode once it has installed everything.
# Directories that were there keep theirs.  Each may be absolute
# (-DCMAKE_INSTALL_BINDIR=/usr/bin), and the prefix and DESTDIR relative
# to where the install runs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
	OWNER_READ OWNER_WRITE OWNER_EXECUTE
	GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(CODE "
	set(draw_new_dirs)
	foreach(dir IN ITEMS [[${CMAKE_INSTALL_BINDIR}]] [[${CMAKE_INSTALL_MANDIR}/man1]])
		if(NOT IS_ABSOLUTE \"\${dir}\")
			set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
		endif()
		get_filename_component(path \"\$ENV{DESTDIR}\${dir}\" ABSOLUTE)
		while(NOT EXISTS \"\${path}\")
			list(APPEND draw_new_dirs \"\${path}\")
			get_filename_component(path \"\${path}\" DIRECTORY)
		endwhile()
	endforeach()")
cmake_language(DEFER CALL install CODE "
	foreach(dir IN LISTS draw_new_dirs)
		if(IS_DIRECTORY \"\${dir}\")
			file(CHMOD \"\${dir}\" PERMISSIONS \${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
		endif()
	endforeach()")

install(TARGETS draw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/draw.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
