# Read by cpack as it runs.  Its archives take their members' times from
# SOURCE_DATE_EPOCH in its environment, and a zip stores them as local
# time: make that the same everywhere.
if(CPACK_DRAW_SOURCE_DATE_EPOCH)
	set(ENV{SOURCE_DATE_EPOCH} "${CPACK_DRAW_SOURCE_DATE_EPOCH}")
endif()
set(ENV{TZ} UTC)
