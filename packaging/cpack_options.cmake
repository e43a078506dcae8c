# Read by cpack as it runs, once for each generator.  Its archives take
# their members' times from SOURCE_DATE_EPOCH in its environment, and a
# zip stores them as local time: make that the same everywhere.
if(CPACK_DRAW_SOURCE_DATE_EPOCH)
	set(ENV{SOURCE_DATE_EPOCH} "${CPACK_DRAW_SOURCE_DATE_EPOCH}")
endif()
set(ENV{TZ} UTC)

# rpmbuild cannot work in a directory whose path has a space: the RPM is
# built in one that has none, named after this build, and written here.
# cpack copies the RPM out of it only after the generator's last script,
# so the generators that follow the RPM's (package.cmake puts it first)
# remove it.
string(SHA256 key "${CPACK_PACKAGE_DIRECTORY}")
string(SUBSTRING "${key}" 0 16 key)
set(rpm_directory "/tmp/draw-rpm-${key}")

# What each package holds besides the program: the components of
# packaging/package.cmake.
if(CPACK_GENERATOR STREQUAL "RPM")
	set(CPACK_COMPONENTS_ALL runtime manual_gz rpm)
	if(CPACK_PACKAGE_DIRECTORY MATCHES " ")
		set(CPACK_OUTPUT_FILE_PREFIX "${CPACK_PACKAGE_DIRECTORY}")
		set(CPACK_PACKAGE_DIRECTORY "${rpm_directory}")
	endif()
elseif(CPACK_GENERATOR STREQUAL "DEB")
	set(CPACK_COMPONENTS_ALL runtime manual_gz deb)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
	# One folder, named as the archive, holding the program and its texts.
	set(CPACK_COMPONENTS_ALL tar)
	set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
	set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
	set(CPACK_PACKAGE_FILE_NAME "${CPACK_DRAW_TAR_NAME}")
	set(CPACK_ARCHIVE_FILE_NAME "${CPACK_DRAW_TAR_NAME}")
	set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
if(NOT CPACK_GENERATOR STREQUAL "RPM")
	file(REMOVE_RECURSE "${rpm_directory}")
endif()
