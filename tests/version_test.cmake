# The version is written once, in project(); the texts that show it to
# users by hand must agree with it.
file(STRINGS ${SOURCE_DIR}/draw.1 th REGEX "^\\.TH ")
if(NOT th MATCHES "\"draw ${VERSION}\"")
	message(FATAL_ERROR "draw.1's header '${th}' is not of draw ${VERSION}")
endif()
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md headings REGEX "^## ")
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ${VERSION} \\(")
	message(FATAL_ERROR "CHANGELOG.md's newest entry '${newest}' is not ${VERSION}")
endif()
