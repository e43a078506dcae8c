# Run by cpack before and after it builds each package, so that the
# package is the same whatever the builder's umask and the times of the
# checkout.  cpack gives what it makes itself the modes of the umask: the
# directories of the staged tree, and the three members of a .deb's outer
# archive; this sets them to what dpkg-deb would.  rpm takes the staged
# files' times, lowering only those later than SOURCE_DATE_EPOCH: this
# sets them all to it.

if(NOT DEFINED CPACK_PACKAGE_FILES)
	# Before: the staged tree's directories 755, every time the same.
	file(GLOB_RECURSE paths LIST_DIRECTORIES true
		"${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
	foreach(path IN LISTS paths)
		if(IS_DIRECTORY "${path}")
			file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE
				OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
				WORLD_READ WORLD_EXECUTE)
		endif()
	endforeach()
	if(DEFINED ENV{SOURCE_DATE_EPOCH} AND paths)
		execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${paths}
			COMMAND_ERROR_IS_FATAL ANY)
	endif()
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
