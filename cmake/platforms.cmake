# The one reader of the platform table, cmake/platforms.txt.  Included,
# it gives draw_platform(); run as a script, `cmake -P platforms.cmake`
# prints the table as JSON, a list of rows, each an object of its columns
# ("-" as null, abi as a list), for packaging/release and the tests.  A
# row that lacks a column or has one more, two rows with one id, or two
# with one native triple stop either, naming the table's line.

set(DRAW_PLATFORM_TABLE ${CMAKE_CURRENT_LIST_DIR}/platforms.txt)

set(DRAW_PLATFORM_COLUMNS ID TRIPLE NATIVE SYSTEM PROCESSOR QEMU DEB RPM OCI
	COMPILER FORMAT MACHINE ABI CPU UNAME FLOOR UPGRADE NAME)

# Reads the table into draw_rows_count and, for each row K from 0,
# draw_row_K_<column> ("-" as empty) and draw_row_K_line, its line number.
function(draw_platform_read)
	file(READ ${DRAW_PLATFORM_TABLE} text)
	# The abi column's ";" joins its items: keep it apart from CMake's
	# list separator while splitting.
	string(REPLACE ";" "<semicolon>" text "${text}")
	string(REPLACE "\n" ";" lines "${text}")
	list(LENGTH DRAW_PLATFORM_COLUMNS width)
	set(count 0)
	set(number 0)
	foreach(line IN LISTS lines)
		math(EXPR number "${number} + 1")
		if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
			continue()
		endif()
		string(REPLACE "|" ";" cells "${line}")
		list(LENGTH cells found)
		if(NOT found EQUAL width)
			message(FATAL_ERROR "${DRAW_PLATFORM_TABLE}:${number}: "
				"${found} columns, not ${width}")
		endif()
		foreach(name IN LISTS DRAW_PLATFORM_COLUMNS)
			list(POP_FRONT cells value)
			string(STRIP "${value}" value)
			if(value STREQUAL "-")
				set(value "")
			endif()
			string(REPLACE "<semicolon>" ";" value "${value}")
			set(draw_row_${count}_${name} "${value}" PARENT_SCOPE)
			set(cell_${name} "${value}")
		endforeach()
		foreach(unique IN ITEMS ID NATIVE)
			if(cell_${unique} STREQUAL "")
				continue()
			endif()
			if(DEFINED seen_${unique}_${cell_${unique}})
				string(TOLOWER ${unique} column)
				message(FATAL_ERROR "${DRAW_PLATFORM_TABLE}:${number}: "
					"${column} '${cell_${unique}}' is on line "
					"${seen_${unique}_${cell_${unique}}} too")
			endif()
			set(seen_${unique}_${cell_${unique}} ${number})
		endforeach()
		set(draw_row_${count}_line ${number} PARENT_SCOPE)
		math(EXPR count "${count} + 1")
	endforeach()
	set(draw_rows_count ${count} PARENT_SCOPE)
endfunction()

# Sets DRAW_<column> for each of DRAW_PLATFORM_COLUMNS from the row whose
# COLUMN (ID, or NATIVE for a build by the compiler's own settings) is
# VALUE, each empty where the table says "-", DRAW_ABI a list.
# DRAW_PLATFORM_FOUND says whether a row matched; with REQUIRED after
# VALUE, none is an error.
macro(draw_platform column value)
	set(DRAW_PLATFORM_FOUND OFF)
	foreach(draw_name IN LISTS DRAW_PLATFORM_COLUMNS)
		set(DRAW_${draw_name} "")
	endforeach()
	# Read once in a scope, however many lookups it makes.
	if(NOT DEFINED draw_rows_count)
		draw_platform_read()
	endif()
	if(draw_rows_count GREATER 0 AND NOT "${value}" STREQUAL "")
		math(EXPR draw_last "${draw_rows_count} - 1")
		foreach(draw_k RANGE ${draw_last})
			if(draw_row_${draw_k}_${column} STREQUAL "${value}")
				set(DRAW_PLATFORM_FOUND ON)
				foreach(draw_name IN LISTS DRAW_PLATFORM_COLUMNS)
					set(DRAW_${draw_name} "${draw_row_${draw_k}_${draw_name}}")
				endforeach()
				break()
			endif()
		endforeach()
	endif()
	if(NOT DRAW_PLATFORM_FOUND AND "${ARGN}" STREQUAL "REQUIRED")
		message(FATAL_ERROR "no platform '${value}' in ${DRAW_PLATFORM_TABLE}")
	endif()
endmacro()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	draw_platform_read()
	set(json "[]")
	if(draw_rows_count GREATER 0)
		math(EXPR last "${draw_rows_count} - 1")
		foreach(k RANGE ${last})
			set(row "{}")
			foreach(name IN LISTS DRAW_PLATFORM_COLUMNS)
				string(TOLOWER ${name} key)
				set(value "${draw_row_${k}_${name}}")
				if(name STREQUAL "ABI")
					set(items "[]")
					foreach(item IN LISTS value)
						string(JSON n LENGTH "${items}")
						string(REPLACE "\\" "\\\\" item "${item}")
						string(REPLACE "\"" "\\\"" item "${item}")
						string(JSON items SET "${items}" ${n} "\"${item}\"")
					endforeach()
					set(value "${items}")
				elseif(value STREQUAL "")
					set(value null)
				else()
					string(REPLACE "\\" "\\\\" value "${value}")
					string(REPLACE "\"" "\\\"" value "${value}")
					set(value "\"${value}\"")
				endif()
				string(JSON row SET "${row}" ${key} "${value}")
			endforeach()
			string(JSON row SET "${row}" line ${draw_row_${k}_line})
			string(JSON json SET "${json}" ${k} "${row}")
		endforeach()
	endif()
	execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${json}")
endif()
