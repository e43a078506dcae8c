# How draw is linked: with DRAW_STATIC, statically where the linker can,
# so that one file runs on any system of its processor; otherwise as the
# packager's flags say.  Nothing in it differs from one build of the same
# commit to the next.  DRAW_LINKS_STATIC says whether the program is
# static, for the tests that need it so.
include(CheckLinkerFlag)

if(CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static(-pie)?( |$)")
	# The packager's own flags make it static already.
	set(DRAW_LINKS_STATIC ON)
elseif(DRAW_STATIC AND MSVC)
	# The C and C++ runtimes linked in, not loaded from their DLLs.
	set_target_properties(draw PROPERTIES
		MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
elseif(DRAW_STATIC)
	check_linker_flag(CXX -static DRAW_LINKS_STATIC)
	if(DRAW_LINKS_STATIC)
		target_link_options(draw PRIVATE -static)
	else()
		message(STATUS "draw: the linker takes no -static with these flags: draw is dynamic")
	endif()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR APPLE)
	# What follows is for the GNU linker and those that take its options.
	return()
endif()

if(DRAW_LINKS_STATIC)
	# Dropping the unused parts of the C++ library makes the static file a
	# quarter smaller and the run touch fewer pages.
	target_link_options(draw PRIVATE -Wl,--gc-sections)
endif()
# The linker's map names every library file that went into draw, for
# the release's bill of materials.  -Xlinker passes the path whole, where
# -Wl, would split it at a comma.
target_link_options(draw PRIVATE
	"SHELL:-Xlinker \"-Map=${CMAKE_CURRENT_BINARY_DIR}/draw.map\"")
if(WIN32)
	# The PE header's time stamp would make every build's file differ.
	target_link_options(draw PRIVATE -Wl,--no-insert-timestamp)
	return()
endif()

# No executable stack, and the relocated data read-only once relocated
# (RELRO): Debian's MIPS C libraries ask for the one and its MIPS linker
# makes the other only when told.
target_link_options(draw PRIVATE -Wl,-z,noexecstack -Wl,-z,relro)

# .comment holds only the versions of the compilers that built the C
# libraries linked in; strip does not remove it.  The target's objcopy is
# the one CMake found beside its compiler, but LLVM's, which CMake picks
# for clang, cannot rewrite a static binary: then GNU's for the target.
set(DRAW_OBJCOPY "${CMAKE_OBJCOPY}")
if(DRAW_OBJCOPY MATCHES "llvm-objcopy[^/]*$")
	list(TRANSFORM DRAW_COMPILER_TARGET APPEND -objcopy OUTPUT_VARIABLE names)
	if(NOT CMAKE_CROSSCOMPILING)
		list(APPEND names objcopy)
	endif()
	find_program(DRAW_GNU_OBJCOPY NAMES ${names})
	set(DRAW_OBJCOPY "${DRAW_GNU_OBJCOPY}")
endif()
if(DRAW_OBJCOPY)
	add_custom_command(TARGET draw POST_BUILD
		COMMAND ${DRAW_OBJCOPY} --remove-section=.comment $<TARGET_FILE:draw>
		VERBATIM)
else()
	message(STATUS "draw: no objcopy for the target: the compilers' .comment stays in draw")
endif()
