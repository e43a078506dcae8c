# Static checks: clang-tidy and cppcheck run beside each compile, and a
# finding fails the build; a test checks that clang-format changes nothing.
find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)
find_program(CLANG_FORMAT clang-format REQUIRED)

# --library=googletest tells cppcheck what the tests' macros expand to.
set(cppcheck ${CPPCHECK} --enable=warning,style,performance,portability
	--library=googletest --error-exitcode=1 --inline-suppr --quiet)
foreach(target IN ITEMS crt_rand draw crt_rand_test)
	if(TARGET ${target})
		set_target_properties(${target} PROPERTIES
			CXX_CLANG_TIDY "${CLANG_TIDY}" CXX_CPPCHECK "${cppcheck}")
	endif()
endforeach()

if(DRAW_TESTS)
	file(GLOB sources CONFIGURE_DEPENDS
		${PROJECT_SOURCE_DIR}/*.cpp ${PROJECT_SOURCE_DIR}/*.h
		${PROJECT_SOURCE_DIR}/tests/*.cpp)
	add_test(NAME format
		COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources})
endif()
