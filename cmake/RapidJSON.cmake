# RapidJSON serves tests, the fuzzer and the example host as an independent JSON peer; it never
# reaches the library. RapidJSON 1.1.0 offsets a null pointer in its stack, which UBSan reports,
# so sources that include it build without exactly that one check.
find_path(FPA_RAPIDJSON_INCLUDE_DIR rapidjson/document.h)
if(NOT FPA_RAPIDJSON_INCLUDE_DIR)
    message(FATAL_ERROR "RapidJSON not found: install Debian's package rapidjson-dev")
endif()

function(fpa_use_rapidjson target)
    target_include_directories(${target} SYSTEM PRIVATE ${FPA_RAPIDJSON_INCLUDE_DIR})
    # RapidJSON 1.1.0 assigns to a const member in a template that is never instantiated, which
    # clang 19 refuses while it parses the template; parsed at instantiation, it builds.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND
            CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 19)
        set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY
            COMPILE_OPTIONS -fdelayed-template-parsing)
    endif()
    if(FPA_SANITIZE MATCHES "undefined")
        set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY
            COMPILE_OPTIONS -fno-sanitize=pointer-overflow)
    endif()
endfunction()
