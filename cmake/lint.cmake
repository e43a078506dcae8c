# Static checks: clang-tidy and cppcheck run beside each compile, and a
# finding fails the build.  The test that clang-format changes nothing is
# registered with the others, in tests/CMakeLists.txt.
find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)

# --library=googletest tells cppcheck what the tests' macros expand to.
set(cppcheck ${CPPCHECK} --enable=warning,style,performance,portability
	--library=googletest --error-exitcode=1 --inline-suppr --quiet)
foreach(target IN ITEMS crt_rand draw crt_rand_test)
	if(TARGET ${target})
		set_target_properties(${target} PROPERTIES
			CXX_CLANG_TIDY "${CLANG_TIDY}" CXX_CPPCHECK "${cppcheck}")
	endif()
endforeach()
