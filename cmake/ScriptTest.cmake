# fpa_add_script_test(NAME SCRIPT TIMEOUT [-DVAR=VALUE...]): a ctest that runs a CMake script
# with the given definitions, so that checks outside the GoogleTest suite read alike.
function(fpa_add_script_test name script timeout)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${script})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()
