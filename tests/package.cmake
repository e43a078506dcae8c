# The release files, checked after the package step has written them.
set(version ${PROJECT_VERSION})
if(WIN32)
	# pefile is Debian's python3-pefile, which only the system's python has.
	add_test(NAME draw.zip
		COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/zip_test.py
			--version ${version} --source-dir ${PROJECT_SOURCE_DIR}
			${PROJECT_BINARY_DIR}/draw-${version}-${CPACK_SYSTEM_NAME}.zip
			-- ${CMAKE_CROSSCOMPILING_EMULATOR})
	set_tests_properties(draw.zip PROPERTIES FIXTURES_REQUIRED wine)
	return()
endif()

find_program(LINTIAN lintian)
set(lintian_option)
if(LINTIAN)
	set(lintian_option --lintian ${LINTIAN})
endif()
add_test(NAME draw.deb
	COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/deb_test.py
		--version ${version} --arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
		--source-dir ${PROJECT_SOURCE_DIR} ${lintian_option}
		${PROJECT_BINARY_DIR}/draw_${version}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)

if(TARGET source_archive)
	add_test(NAME draw.source_archive
		COMMAND ${Python3_EXECUTABLE}
			${CMAKE_CURRENT_SOURCE_DIR}/source_archive_test.py
			--version ${version}
			${PROJECT_BINARY_DIR}/draw-${version}.tar.gz)
	set_tests_properties(draw.source_archive PROPERTIES TIMEOUT 1800)
endif()
