# The Windows build, checked under its emulator (Wine).

# A new Wine prefix takes several seconds to create: make it once, first,
# with one Wine server that stays for the whole run, and stop it last.
find_program(WINESERVER wineserver REQUIRED)
add_test(NAME wine.prefix
	COMMAND ${CMAKE_COMMAND} -DPREFIX=${DRAW_WINE_PREFIX}
		-DWINESERVER=${WINESERVER}
		"-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
		-P ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.cmake)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
add_test(NAME wine.stop
	COMMAND env WINEPREFIX=${DRAW_WINE_PREFIX} ${WINESERVER} --kill)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
set_tests_properties(draw.process PROPERTIES FIXTURES_REQUIRED wine)

add_test(NAME draw.pe
	COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:draw>
		-P ${CMAKE_CURRENT_SOURCE_DIR}/pe_check.cmake)

# The same program built for this machine, with the program's own copy of
# the runtime's generator, to compare with the runtime's real one.
include(ExternalProject)
ExternalProject_Add(native_draw
	SOURCE_DIR ${PROJECT_SOURCE_DIR}
	BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/native
	CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DDRAW_TESTS=OFF
	INSTALL_COMMAND ""
	BUILD_ALWAYS ON
	BUILD_BYPRODUCTS <BINARY_DIR>/draw)

add_test(NAME draw.same_line
	COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/same_line_test.py
		--timeout 60 ${CMAKE_CURRENT_BINARY_DIR}/native/draw
		-- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:draw>)
set_tests_properties(draw.same_line PROPERTIES FIXTURES_REQUIRED wine)

# The line and the message each reach the system in one WriteFile.
add_test(NAME draw.wine_writes
	COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_writes_test.py
		$<TARGET_FILE:draw> -- ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(draw.wine_writes PROPERTIES FIXTURES_REQUIRED wine)
