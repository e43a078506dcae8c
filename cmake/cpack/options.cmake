# Read by cpack as it runs, once for each generator.  Its archives take
# their members' times from SOURCE_DATE_EPOCH in its environment, and a
# zip stores them as local time: make that the same everywhere.
if(CPACK_DRAW_SOURCE_DATE_EPOCH)
	set(ENV{SOURCE_DATE_EPOCH} "${CPACK_DRAW_SOURCE_DATE_EPOCH}")
endif()
set(ENV{TZ} UTC)

# What each package holds besides the program: cmake/install.cmake's
# components.
if(CPACK_GENERATOR STREQUAL "DEB")
	set(CPACK_COMPONENTS_ALL runtime manual_gz deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
	set(CPACK_COMPONENTS_ALL runtime manual_gz rpm)
	# rpmbuild cannot work in a directory whose path has a space: build the
	# RPM in one that has none, named after this one, and write it here.
	if(CPACK_PACKAGE_DIRECTORY MATCHES " ")
		string(SHA256 key "${CPACK_PACKAGE_DIRECTORY}")
		string(SUBSTRING "${key}" 0 16 key)
		set(CPACK_OUTPUT_FILE_PREFIX "${CPACK_PACKAGE_DIRECTORY}")
		set(CPACK_PACKAGE_DIRECTORY "/tmp/draw-rpm-${key}")
	endif()
endif()
