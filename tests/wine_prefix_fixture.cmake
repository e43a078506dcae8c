# Makes the build's Wine prefix with a Wine server that stays until it is
# killed.  Wine's server and its services (services.exe, winedevice,
# explorer) otherwise stop a few seconds after the last Wine process and
# start again with the next one, which hands them its standard error: a
# fault of theirs would show as draw's, and every run would wait for them.
#
# cmake -DPREFIX=... -DWINESERVER=... -DEMULATOR=<wine command> -P wine_prefix_fixture.cmake
file(MAKE_DIRECTORY ${PREFIX})
# A server left by a run that was stopped is not persistent: replace it.
execute_process(COMMAND env WINEPREFIX=${PREFIX} ${WINESERVER} --kill
	OUTPUT_QUIET ERROR_QUIET)
# What the server and the services inherit they keep open: files, not
# this script's pipes, which would then never close.
set(log ${PREFIX}/wineboot.log)
execute_process(COMMAND env WINEPREFIX=${PREFIX} ${WINESERVER} --persistent
	OUTPUT_FILE ${log} ERROR_FILE ${log} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${EMULATOR} wineboot --init
	OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
	file(READ ${log} text)
	message(FATAL_ERROR "wineboot --init: ${rc}
${text}")
endif()
