# Runs the builder on a file whose second line is cut short: it must fail, name the line, and
# leave no index behind.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${BUILDER} --segments 2 ${INPUT} ${OUTPUT} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "the builder accepted a bad line")
endif()
if(NOT errors MATCHES "bad_line.jsonl: line 2: ")
  message(FATAL_ERROR "the error does not name the line: ${errors}")
endif()
if(EXISTS ${OUTPUT}/meta.json)
  message(FATAL_ERROR "the builder wrote an index for a bad input")
endif()
