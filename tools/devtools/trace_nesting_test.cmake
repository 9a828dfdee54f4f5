# The analyser's trace of a simulated fleet, imported by the Chrome DevTools trace engine: every
# stage slice must lie inside its own event's slice in the panel's tree. Arguments: EXAMPLE (the
# example host), EMULATOR (may be empty), SOURCE_DIR, WORK_DIR.
set(engine "${SOURCE_DIR}/tools/devtools/node_modules/@paulirish/trace_engine")
if(NOT EXISTS "${engine}/package.json")
    message(FATAL_ERROR "the DevTools trace engine is not installed in tools/devtools: "
        "scripts/test.sh installs it (npm install in tools/devtools)")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} --sessions 3000 --seed 7
    OUTPUT_FILE "${WORK_DIR}/fleet.txt" ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND /usr/bin/python3 "${SOURCE_DIR}/tools/fpa_report.py"
    --trace "${WORK_DIR}/trace.json.gz" "${WORK_DIR}/fleet.txt" OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND node "${SOURCE_DIR}/tools/devtools/nesting.mjs" "${WORK_DIR}/trace.json.gz"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "stage slices outside their event in DevTools (${rc}): ${out}\n${err}")
endif()
