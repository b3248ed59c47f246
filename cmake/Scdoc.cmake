# Turns one scdoc source into a roff manual page: cmake -DSCDOC=... -DSOURCE=...
# -DPAGE=... -P Scdoc.cmake (scdoc reads standard input and writes standard
# output, which add_custom_command cannot redirect portably).
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE}.tmp)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
file(RENAME ${PAGE}.tmp ${PAGE})
