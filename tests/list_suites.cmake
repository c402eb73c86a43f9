# Writes the CTest entries of one GoogleTest program: one entry per test suite, which runs the
# suite's cases in one process. Run after the program is built:
#   cmake -DPROGRAM=<program> -DNAME=<prefix> -DOUTPUT=<file> -P <this>
# The entries take their labels, time limit and environment from the variables
# `cubrel_suite_labels`, `cubrel_suite_timeout` and `cubrel_suite_environment`, set where the
# file is included.
foreach(name PROGRAM NAME OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "${name} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

# A suite is an unindented line ending in "." (a typed or parameterised one may carry a
# "  # ..." note after it); its cases are the indented lines below it.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND entries
      "add_test([=[${NAME}.${suite}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${NAME}.${suite}]=] PROPERTIES LABELS \"\${cubrel_suite_labels}\"\n"
      "  TIMEOUT \${cubrel_suite_timeout} ENVIRONMENT \"\${cubrel_suite_environment}\")\n")
  endif()
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} lists no test suite:\n${listing}")
endif()
file(WRITE ${OUTPUT} "${entries}")
