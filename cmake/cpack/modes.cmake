# cpack gives what it makes itself the modes of the builder's umask: the
# directories of the staged tree, and the three members of a .deb's outer
# archive.  Run before and after cpack builds a package, this sets them to
# what dpkg-deb would, so that the package is the same whatever the umask.

if(NOT DEFINED CPACK_PACKAGE_FILES)
	# Before: the staged tree's directories, 755.
	file(GLOB_RECURSE dirs LIST_DIRECTORIES true
		"${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
	foreach(dir IN LISTS dirs)
		if(IS_DIRECTORY "${dir}")
			file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE
				OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
				WORLD_READ WORLD_EXECUTE)
		endif()
	endforeach()
	return()
endif()

# After: each member header of an ar archive ("!<arch>\n", then 60 bytes
# a member: name 16, time 12, owner 6, group 6, mode 8, size 10, end 2),
# mode 100644.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
	if(NOT deb MATCHES "\\.deb$")
		continue()
	endif()
	file(SIZE "${deb}" size)
	set(offset 8)
	while(offset LESS size)
		file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
		string(SUBSTRING "${header}" 48 10 member_size)
		string(STRIP "${member_size}" member_size)
		math(EXPR mode_at "${offset} + 40")
		execute_process(COMMAND printf "100644  "
			COMMAND dd "of=${deb}" bs=1 seek=${mode_at} conv=notrunc
				status=none
			COMMAND_ERROR_IS_FATAL ANY)
		# Members start at even offsets.
		math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
	endwhile()
endforeach()
