# Runs the example host and checks what it prints: every stdout line is a JSON report (read
# with CMake's own JSON parser), in the order the session records them, and the expected
# ERROR lines reach stderr.
execute_process(COMMAND ${EMULATOR} ${EXAMPLE}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "example exited with ${rc}\n${err}")
endif()

string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(events "")
foreach(line IN LISTS lines)
    string(JSON event ERROR_VARIABLE json_error GET "${line}" event)
    if(json_error)
        message(FATAL_ERROR "not a JSON report: ${line}\n${json_error}")
    endif()
    list(APPEND events ${event})
endforeach()
set(expected unlockSpeedOpticalScreenOff bootInfo errInfo enrollData)
if(NOT events STREQUAL expected)
    message(FATAL_ERROR "reports: ${events}, expected: ${expected}")
endif()

# The expected lines come from the tests' own spelling of them.
execute_process(COMMAND ${EMULATOR} ${EXPECTED_LINE} FirstKey enrollData enrolUp enrolDown
    OUTPUT_VARIABLE first_key OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${EMULATOR} ${EXPECTED_LINE} UnknownEvent touchCalibration
    OUTPUT_VARIABLE unknown OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(needle "${first_key}" "${unknown}")
    string(FIND "${err}" "${needle}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "stderr lacks: ${needle}\n${err}")
    endif()
endforeach()
