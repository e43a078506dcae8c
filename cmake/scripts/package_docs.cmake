# Writes what the packages add to the program and its manual, from the
# sources users read: draw.1.gz; changelog.gz and rpm-changelog, Debian's
# and rpm's forms of CHANGELOG.md; and copyright, Debian's
# machine-readable form of LICENSE.
#
# cmake -DSOURCE_DIR=... -DOUT=... -DGZIP=... -DMAINTAINER=... -P package_docs.cmake

# -n leaves out the name and time that would make each build's file differ.
function(gzip_to source target)
	execute_process(COMMAND ${GZIP} -9n -c ${source} OUTPUT_FILE ${target}
		RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "gzip ${source}: ${rc}")
	endif()
endfunction()

# The day of the week of a date, as Debian's changelog wants it.
function(weekday year month day out)
	set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
	math(EXPR m "${month} - 1")
	list(GET offsets ${m} offset)
	if(month LESS 3)
		math(EXPR year "${year} - 1")
	endif()
	math(EXPR d "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
	set(names Sun Mon Tue Wed Thu Fri Sat)
	list(GET names ${d} name)
	set(${out} ${name} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${OUT})
gzip_to(${SOURCE_DIR}/draw.1 ${OUT}/draw.1.gz)

# CHANGELOG.md: a "## VERSION (YYYY-MM-DD)" heading for each version, then
# items that start with "- " and go on in lines indented by two spaces.
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
file(READ ${SOURCE_DIR}/CHANGELOG.md text)
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(changelog "")
set(rpm_changelog "")
set(open_entry "")
foreach(line IN LISTS lines)
	if(line MATCHES "^## ([^ ]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
		string(APPEND changelog "${open_entry}")
		set(version ${CMAKE_MATCH_1})
		set(year ${CMAKE_MATCH_2})
		math(EXPR month "${CMAKE_MATCH_3}")
		math(EXPR day "${CMAKE_MATCH_4}")
		weekday(${year} ${month} ${day} wday)
		math(EXPR m "${month} - 1")
		list(GET months ${m} mname)
		string(APPEND changelog "draw (${version}) unstable; urgency=medium\n\n")
		set(open_entry "\n -- ${MAINTAINER}  ${wday}, ${day} ${mname} ${year} 00:00:00 +0000\n\n")
		if(day LESS 10)
			set(day "0${day}")
		endif()
		if(rpm_changelog)
			string(APPEND rpm_changelog "\n")
		endif()
		string(APPEND rpm_changelog
			"* ${wday} ${mname} ${day} ${year} ${MAINTAINER} - ${version}-1\n")
	elseif(open_entry AND line MATCHES "^- (.*)")
		string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
		string(APPEND rpm_changelog "- ${CMAKE_MATCH_1}\n")
	elseif(open_entry AND line MATCHES "^  (.*)")
		string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
		string(APPEND rpm_changelog "  ${CMAKE_MATCH_1}\n")
	elseif(open_entry AND NOT line STREQUAL "")
		message(FATAL_ERROR "CHANGELOG.md: not an item: ${line}")
	endif()
endforeach()
if(NOT open_entry)
	message(FATAL_ERROR "CHANGELOG.md has no \"## VERSION (DATE)\" heading")
endif()
string(APPEND changelog "${open_entry}")
string(STRIP "${changelog}" changelog)
string(REPLACE "<semicolon>" ";" changelog "${changelog}")
file(WRITE ${OUT}/changelog "${changelog}\n")
gzip_to(${OUT}/changelog ${OUT}/changelog.gz)
string(REPLACE "<semicolon>" ";" rpm_changelog "${rpm_changelog}")
file(WRITE ${OUT}/rpm-changelog "${rpm_changelog}")

# Debian calls the MIT license Expat.  Its text goes in indented by one
# space, each empty line as " .".
file(READ ${SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^[^\n]*\n\nCopyright \\(c\\) ([^\n]*)\n\n(.*)")
	message(FATAL_ERROR "LICENSE: no title and \"Copyright (c) ...\" line")
endif()
set(holder ${CMAKE_MATCH_1})
set(license "${CMAKE_MATCH_2}")
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
file(WRITE ${OUT}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: draw

Files: *
Copyright: ${holder}
License: Expat
 ${license}
")
