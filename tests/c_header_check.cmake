# The C interface's headers stay valid wherever a C or old C++ host compiles them: C89 to C17
# and C++98 on, with -pedantic -Werror, each with both headers and the loss reasons in use.
# Arguments: C_COMPILER, CXX_COMPILER, INCLUDE_DIR, WORK_DIR.
file(MAKE_DIRECTORY "${WORK_DIR}")
set(source "${WORK_DIR}/uses_c_interface.c")
file(WRITE "${source}" "#include <fp_analyse_c.h>
#include <fp_analyse_events.h>
int main(void) {
    fp_analyse_event* event = fp_analyse_create(FP_ANALYSE_EVENT_BOOT_INFO);
    uint64_t lost = fp_analyse_loss_count(FP_ANALYSE_LOSS_UNKNOWN_EVENT);
    fp_analyse_report(event);
    return (int)(lost % 2) + FP_ANALYSE_VERSION_MAJOR - 1 + FP_ANALYSE_LOSS_REASONS - 10;
}
")
configure_file("${source}" "${WORK_DIR}/uses_c_interface.cpp" COPYONLY)
foreach(standard c89 c99 c11 c17)
    execute_process(COMMAND ${C_COMPILER} -std=${standard} -pedantic -Werror -Wall -Wextra
        -fsyntax-only "-I${INCLUDE_DIR}" "${source}" RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "fp_analyse_c.h under -std=${standard}:\n${err}")
    endif()
endforeach()
foreach(standard c++98 c++11 c++17)
    execute_process(COMMAND ${CXX_COMPILER} -std=${standard} -pedantic -Werror -Wall -Wextra
        -fsyntax-only "-I${INCLUDE_DIR}" "${WORK_DIR}/uses_c_interface.cpp"
        RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "fp_analyse_c.h under -std=${standard}:\n${err}")
    endif()
endforeach()
