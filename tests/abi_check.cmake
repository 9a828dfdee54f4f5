# Compares the built library's ABI (types of every exported function and variable, the class's
# layout included) with its committed reference dump. A change or removal fails with the diff;
# an addition passes and is printed. After an intended change, scripts/update-abi-dumps.sh
# rewrites the dumps.
foreach(var ABIDIFF LIBRARY DUMP HEADERS)
    if(NOT ${var})
        message(FATAL_ERROR "abi_check.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT EXISTS "${DUMP}")
    message(FATAL_ERROR "no reference dump ${DUMP}: run scripts/update-abi-dumps.sh")
endif()

# abidiff sets bit 4 for any change, additions included, so the verdict leaves additions out.
execute_process(COMMAND ${ABIDIFF} --no-added-syms --headers-dir2 ${HEADERS} ${DUMP} ${LIBRARY}
    OUTPUT_VARIABLE changes ERROR_VARIABLE changes RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ABI differs from ${DUMP} (abidiff exit ${rc}):\n${changes}\n"
        "If the change is intended, run scripts/update-abi-dumps.sh and commit the dumps.")
endif()
execute_process(COMMAND ${ABIDIFF} --headers-dir2 ${HEADERS} ${DUMP} ${LIBRARY}
    OUTPUT_VARIABLE all ERROR_VARIABLE all RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(STATUS "additions to the ABI (compatible; update the dumps to record them):\n${all}")
else()
    message(STATUS "ABI matches ${DUMP}")
endif()
