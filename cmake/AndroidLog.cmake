# Provides FingerprintAnalysis::log, the Android log library: the platform's liblog on Android,
# Debian's android-liblog-dev on a Linux host (header and library under an android/ folder).
if(ANDROID)
    find_library(FPA_LOG_LIBRARY log)
    if(NOT FPA_LOG_LIBRARY)
        message(FATAL_ERROR "liblog not found in the Android toolchain")
    endif()
    add_library(FingerprintAnalysis::log UNKNOWN IMPORTED)
    set_target_properties(FingerprintAnalysis::log PROPERTIES IMPORTED_LOCATION "${FPA_LOG_LIBRARY}")
else()
    find_path(FPA_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
    find_library(FPA_LOG_LIBRARY NAMES log PATH_SUFFIXES android)
    if(NOT FPA_LOG_INCLUDE_DIR OR NOT FPA_LOG_LIBRARY)
        message(FATAL_ERROR
            "The Android log library was not found (header android/log.h: ${FPA_LOG_INCLUDE_DIR}, "
            "library liblog.so: ${FPA_LOG_LIBRARY}). Install Debian's package android-liblog-dev "
            "(apt-get install android-liblog-dev).")
    endif()
    add_library(FingerprintAnalysis::log UNKNOWN IMPORTED)
    set_target_properties(FingerprintAnalysis::log PROPERTIES
        IMPORTED_LOCATION "${FPA_LOG_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${FPA_LOG_INCLUDE_DIR}"
    )
endif()
