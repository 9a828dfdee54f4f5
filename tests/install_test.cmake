# Follows the README's Integrate section as a new integrator would: builds the library alone
# (tests and examples off, so neither GoogleTest nor RapidJSON may be looked for), installs it
# into a fresh prefix, then builds against that prefix alone tests/consumer (held to C++14, which
# the package must lift to C++17) and the README's own host, once with CMake and once with
# pkg-config, and with the README's plain command line, and runs them; and checks that no link of
# the installed documentation dangles.
# Arguments: SOURCE_DIR, WORK_DIR, TOOLCHAIN (may be empty), EMULATOR (may be empty), GENERATOR,
# MAKE_PROGRAM, PYTHON, and the compilers and flags of the build (C_COMPILER, CXX_COMPILER,
# CXX_FLAGS, LINKER_FLAGS): a consumer shares the library's C++ runtime, as a real one must, since
# std::string and std::function cross the interface.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
    set(last_error "${err}" PARENT_SCOPE)
endfunction()

set(toolchain "")
if(TOOLCHAIN)
    set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
set(compilers "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")

# --- the README's install commands ------------------------------------------------------------
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/library" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" ${toolchain} ${compilers}
    "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}" -DFPA_BUILD_TESTS=OFF -DFPA_BUILD_EXAMPLES=OFF)
file(READ "${WORK_DIR}/library/CMakeCache.txt" cache)
foreach(test_only GTest_DIR FPA_RAPIDJSON_INCLUDE_DIR)
    if(cache MATCHES "(^|\n)${test_only}:")
        message(FATAL_ERROR "configuring the library alone looked for ${test_only}")
    endif()
endforeach()
run(${CMAKE_COMMAND} --build "${WORK_DIR}/library")
run(${CMAKE_COMMAND} --install "${WORK_DIR}/library" --prefix "${prefix}")
foreach(file include/FingerprintAnalysis.h include/fp_analyse_c.h include/fp_analyse_events.h
        include/fp_analyse_export.h include/fp_analyse_version.h
        share/doc/FingerprintAnalysis/README.md share/doc/FingerprintAnalysis/CHANGELOG.md
        share/doc/FingerprintAnalysis/docs/host-contract.md
        share/doc/FingerprintAnalysis/tools/README.md)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
# Every link of the installed documentation leads to an installed file and heading.
run(${PYTHON} "${SOURCE_DIR}/tests/doc_links.py" "${prefix}/share/doc/FingerprintAnalysis")
# The headers send the reader to the installed README.
foreach(header FingerprintAnalysis.h fp_analyse_c.h fp_analyse_events.h)
    file(READ "${prefix}/include/${header}" text)
    if(NOT text MATCHES "share/doc/FingerprintAnalysis/README.md")
        message(FATAL_ERROR "${header} does not name the installed README")
    endif()
endforeach()

set(cmake_consumer -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_PREFIX_PATH=${prefix}" ${compilers})
if(TOOLCHAIN)
    list(APPEND cmake_consumer ${toolchain} "-DCMAKE_FIND_ROOT_PATH=${prefix}")
endif()

# --- a consumer that asks for less than C++17 -------------------------------------------------
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/consumer" -B "${WORK_DIR}/consumer"
    ${cmake_consumer} -DCMAKE_CXX_STANDARD=14 -DCMAKE_CXX_EXTENSIONS=OFF)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
run(${EMULATOR} "${WORK_DIR}/consumer/consumer")
if(NOT last_output MATCHES "consumer: ok")
    message(FATAL_ERROR "consumer printed: ${last_output}")
endif()
# Without the package's help a pre-C++17 build stops at the header's own message, alone.
file(WRITE "${WORK_DIR}/cxx14.cpp" "#include <FingerprintAnalysis.h>\n")
execute_process(COMMAND ${CXX_COMPILER} -std=c++14 -fsyntax-only "-I${prefix}/include"
    "${WORK_DIR}/cxx14.cpp" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "error:" errors "${err}")
list(LENGTH errors errors)
if(rc EQUAL 0 OR NOT errors EQUAL 1 OR NOT err MATCHES "needs C\\+\\+17 or later")
    message(FATAL_ERROR "a C++14 build of the class header was not stopped clearly:\n${err}")
endif()

# --- the README's host, as written there ------------------------------------------------------
file(READ "${SOURCE_DIR}/README.md" readme)
set(host_dir "${WORK_DIR}/readme-host")
foreach(name host.cpp recorder.c CMakeLists.txt)
    set(marker "<!-- integrate: ${name} -->\n")
    string(FIND "${readme}" "${marker}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "README.md has no block for ${name}")
    endif()
    string(LENGTH "${marker}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${readme}" ${at} -1 rest)
    string(FIND "${rest}" "\n" fence_end)  # the opening fence line
    math(EXPR fence_end "${fence_end} + 1")
    string(SUBSTRING "${rest}" ${fence_end} -1 rest)
    string(FIND "${rest}" "\n```" code_end)
    string(SUBSTRING "${rest}" 0 ${code_end} code)
    file(WRITE "${host_dir}/${name}" "${code}\n")
endforeach()

# Prints two reports on stdout and, at the level it sets, the DEBUG lines on stderr.
function(check_host program how)
    run(${EMULATOR} "${program}")
    string(REGEX MATCHALL "{\"event\":\"[A-Za-z]+\"" events "${last_output}")
    set(expected "{\"event\":\"unlockSpeedOpticalScreenOn\"" "{\"event\":\"bootInfo\"")
    if(NOT events STREQUAL expected)
        message(FATAL_ERROR "the README's host built with ${how} printed:\n${last_output}")
    endif()
    if(NOT last_error MATCHES "FingerprintAnalysis D .*reportEventData event: bootInfo" OR
            last_error MATCHES "FingerprintAnalysis [WE] ")
        message(FATAL_ERROR "the README's host built with ${how} logged:\n${last_error}")
    endif()
endfunction()

run(${CMAKE_COMMAND} -S "${host_dir}" -B "${host_dir}/build-cmake" ${cmake_consumer})
run(${CMAKE_COMMAND} --build "${host_dir}/build-cmake")
check_host("${host_dir}/build-cmake/fingerprint_host" "CMake")

# pkg-config, as the README's commands use it.
set(pkg_config ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig" pkg-config)
run(${pkg_config} --cflags FingerprintAnalysis)
string(STRIP "${last_output}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run(${pkg_config} --libs FingerprintAnalysis)
string(STRIP "${last_output}" libs)
separate_arguments(libs UNIX_COMMAND "${libs}")
run(${pkg_config} --variable=libdir FingerprintAnalysis)
string(STRIP "${last_output}" libdir)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
run(${C_COMPILER} -c "${host_dir}/recorder.c" ${cflags} -o "${host_dir}/recorder.o")
run(${CXX_COMPILER} -std=c++17 ${cxx_flags} "${host_dir}/host.cpp" "${host_dir}/recorder.o"
    ${cflags} ${libs} "-Wl,-rpath,${libdir}" ${linker_flags} -o "${host_dir}/host-pkg-config")
check_host("${host_dir}/host-pkg-config" "pkg-config")

# The compilers alone, as the README's plain command line has them, where the build's compilers
# are the host's own `cc` and `c++` (a cross build's are not: the command names the host's).
find_program(host_cc cc)
find_program(host_cxx c++)
get_filename_component(host_cc "${host_cc}" REALPATH)
get_filename_component(host_cxx "${host_cxx}" REALPATH)
get_filename_component(build_cc "${C_COMPILER}" REALPATH)
get_filename_component(build_cxx "${CXX_COMPILER}" REALPATH)
if(NOT TOOLCHAIN AND host_cc STREQUAL build_cc AND host_cxx STREQUAL build_cxx AND
        NOT CXX_FLAGS MATCHES "-fsanitize")
    set(marker "<!-- integrate: plain command line -->\n")
    string(FIND "${readme}" "${marker}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "README.md has no plain command line")
    endif()
    string(SUBSTRING "${readme}" ${at} -1 rest)
    string(REGEX MATCH "```sh\n([^`]*)```" block "${rest}")
    set(commands "${CMAKE_MATCH_1}")
    if(NOT commands MATCHES "^prefix=/opt/fingerprint-analysis\n")
        message(FATAL_ERROR "the plain command line does not start from the README's prefix")
    endif()
    string(REPLACE "prefix=/opt/fingerprint-analysis" "prefix=${prefix}" commands "${commands}")
    set(plain_dir "${host_dir}/plain")
    file(MAKE_DIRECTORY "${plain_dir}")
    file(COPY "${host_dir}/host.cpp" "${host_dir}/recorder.c" DESTINATION "${plain_dir}")
    file(WRITE "${plain_dir}/build.sh" "set -e\n${commands}")
    execute_process(COMMAND sh "${plain_dir}/build.sh" WORKING_DIRECTORY "${plain_dir}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the README's plain command line failed:\n${commands}\n${out}${err}")
    endif()
    check_host("${plain_dir}/fingerprint_host" "the plain command line")
endif()
