# Reads the platform table, cmake/platforms.txt.

set(DRAW_PLATFORM_TABLE ${CMAKE_CURRENT_LIST_DIR}/platforms.txt)

set(DRAW_PLATFORM_COLUMNS KEY TRIPLE SYSTEM PROCESSOR QEMU DEB_ARCH
	RPM_ARCH COMPILER FORMAT MACHINE ABI CPU UNAME FLOOR NAME)

# Sets DRAW_<column> for each of DRAW_PLATFORM_COLUMNS from the first row
# whose COLUMN (KEY, or TRIPLE for a native build) is VALUE;
# each empty where the table says "-", DRAW_ABI a list.
# DRAW_PLATFORM_FOUND says whether a row matched; with REQUIRED after
# VALUE, none is an error.
macro(draw_platform column value)
	set(DRAW_PLATFORM_FOUND OFF)
	foreach(draw_name IN LISTS DRAW_PLATFORM_COLUMNS)
		set(DRAW_${draw_name} "")
	endforeach()
	file(STRINGS ${DRAW_PLATFORM_TABLE} draw_rows REGEX "^[^#]")
	foreach(draw_row IN LISTS draw_rows)
		# The abi column's ";" joins its items: keep it apart from the
		# columns' "|" while splitting.
		string(REPLACE ";" "<semicolon>" draw_row "${draw_row}")
		string(REPLACE "|" ";" draw_row "${draw_row}")
		foreach(draw_name IN LISTS DRAW_PLATFORM_COLUMNS)
			list(POP_FRONT draw_row draw_value)
			string(STRIP "${draw_value}" draw_value)
			if(draw_value STREQUAL "-")
				set(draw_value "")
			endif()
			string(REPLACE "<semicolon>" ";" draw_cell_${draw_name} "${draw_value}")
		endforeach()
		if(NOT DRAW_PLATFORM_FOUND AND draw_cell_${column} STREQUAL "${value}")
			set(DRAW_PLATFORM_FOUND ON)
			foreach(draw_name IN LISTS DRAW_PLATFORM_COLUMNS)
				set(DRAW_${draw_name} "${draw_cell_${draw_name}}")
			endforeach()
		endif()
	endforeach()
	if(NOT DRAW_PLATFORM_FOUND AND ${ARGC} GREATER 2 AND "${ARGV2}" STREQUAL "REQUIRED")
		message(FATAL_ERROR "no platform '${value}' in ${DRAW_PLATFORM_TABLE}")
	endif()
endmacro()
