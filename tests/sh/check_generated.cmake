# SPDX-License-Identifier: Apache-2.0
# Runs the generator into OUTPUT and fails when the result differs from the
# committed COMMITTED. Arguments: PYTHON, GENERATOR, COMMITTED, OUTPUT.
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not the generator's current output; regenerate it with\n"
                      "  python3 tools/gen_sh_closed_forms.py src/sh/sh_closed_forms.h")
endif()
message(STATUS "${COMMITTED} is current")
