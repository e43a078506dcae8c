# Static checks: clang-tidy and cppcheck run beside each compile, and a
# finding fails the build; a test checks that clang-format changes nothing.
find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)
find_program(CLANG_FORMAT clang-format REQUIRED)

set(cppcheck ${CPPCHECK} --enable=warning,style,performance,portability
	--error-exitcode=1 --inline-suppr --quiet)
foreach(target IN ITEMS crt_rand draw)
	set_target_properties(${target} PROPERTIES
		CXX_CLANG_TIDY "${CLANG_TIDY}" CXX_CPPCHECK "${cppcheck}")
endforeach()
if(TARGET crt_rand_test)
	# cppcheck must be told what gtest's macros expand to.
	set_target_properties(crt_rand_test PROPERTIES
		CXX_CLANG_TIDY "${CLANG_TIDY}"
		CXX_CPPCHECK "${cppcheck};--library=googletest")
endif()

if(DRAW_TESTS)
	file(GLOB sources CONFIGURE_DEPENDS
		${PROJECT_SOURCE_DIR}/*.cpp ${PROJECT_SOURCE_DIR}/*.h
		${PROJECT_SOURCE_DIR}/tests/*.cpp)
	add_test(NAME format
		COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources})
endif()
