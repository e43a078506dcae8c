# draw's facts, for every build, package, bill of materials and the
# version resource.  CMakeLists.txt includes it before project(); the
# release program reads it by `cmake -P cmake/project.cmake`, which prints
# the same as JSON.  The holder of the copyright is LICENSE's.  The
# address and the home page stand in for the real ones: packaging/release
# refuses them outside a test release.
set(DRAW_VERSION 1.0.0)
set(DRAW_DESCRIPTION "print 20 pseudo-random numbers from 1 to 64")
set(DRAW_HOMEPAGE "https://example.org/draw")
set(DRAW_LICENSE MIT)
# The packages' revision: 1 for a version's first packages, 2 and on for
# a packaging fix of the same version, which has its own CHANGELOG.md
# entry, "## VERSION-REVISION (DATE)", and its files' names in README.md.
set(DRAW_PACKAGE_RELEASE 1)
# What Windows reads of it (draw.exe's version resource; the release's
# versions.windows gives the MSI's and winget's the same way): a
# revision's version is VERSION.REVISION, from the second on.
if(DRAW_PACKAGE_RELEASE GREATER 1)
	set(DRAW_WINDOWS_VERSION "${DRAW_VERSION}.${DRAW_PACKAGE_RELEASE}")
	set(DRAW_WINDOWS_REVISION "${DRAW_PACKAGE_RELEASE}")
else()
	set(DRAW_WINDOWS_VERSION "${DRAW_VERSION}")
	set(DRAW_WINDOWS_REVISION 0)
endif()
# The keyring packages' version (draw-archive-keyring, draw-release): a
# whole number, raised by one whenever the keys they carry change, which
# packaging/release holds it to.
set(DRAW_KEYRING_VERSION 1)
# winget's identifier of the package, Publisher.Package, as its community
# repository lists it.
set(DRAW_WINGET_ID DrawAuthors.Draw)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../LICENSE DRAW_COPYRIGHT REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" DRAW_VENDOR "${DRAW_COPYRIGHT}")
set(DRAW_MAINTAINER "${DRAW_VENDOR} <draw@example.org>")

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	set(json "{}")
	foreach(name IN ITEMS VERSION DESCRIPTION HOMEPAGE LICENSE PACKAGE_RELEASE
			KEYRING_VERSION WINGET_ID COPYRIGHT VENDOR MAINTAINER)
		string(TOLOWER ${name} key)
		string(REPLACE "\\" "\\\\" value "${DRAW_${name}}")
		string(REPLACE "\"" "\\\"" value "${value}")
		string(JSON json SET "${json}" ${key} "\"${value}\"")
	endforeach()
	execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${json}")
endif()
