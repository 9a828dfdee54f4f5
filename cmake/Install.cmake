# cmake --install puts the library, its headers, a CMake package, a pkg-config file and the
# documentation in place, so that a consumer writes find_package(FingerprintAnalysis) and links
# FingerprintAnalysis::FingerprintAnalysis, or asks pkg-config for FingerprintAnalysis.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(FingerprintAnalysis PROPERTIES EXPORT_NAME FingerprintAnalysis)
if(NOT ANDROID)
    # Debian keeps liblog outside the default search path.
    get_filename_component(FPA_LOG_DIR "${FPA_LOG_LIBRARY}" DIRECTORY)
    set_target_properties(FingerprintAnalysis PROPERTIES INSTALL_RPATH "${FPA_LOG_DIR}")
endif()

install(TARGETS FingerprintAnalysis EXPORT FingerprintAnalysisTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/FingerprintAnalysis.h include/fp_analyse_c.h include/fp_analyse_events.h
    include/fp_analyse_export.h include/fp_analyse_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The headers name share/doc/FingerprintAnalysis, GNUInstallDirs' default for this project.
install(FILES README.md CHANGELOG.md NOTICE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The analyser's manual, which the README and docs link; the analyser itself is the source tree's.
install(FILES tools/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/tools)

# pkg-config: relocatable (paths from the .pc file's own folder), with liblog's flags spelled
# out, since Debian ships no liblog.pc and keeps it outside the default search paths.
file(RELATIVE_PATH FPA_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" FPA_PC_TO_PREFIX "${FPA_PC_TO_PREFIX}")
if(ANDROID)
    set(FPA_PC_LOG_CFLAGS "")
    set(FPA_PC_LOG_LIBS " -llog")
else()
    set(FPA_PC_LOG_CFLAGS " -I${FPA_LOG_INCLUDE_DIR}")
    # The run path too, as the library has: a host that calls liblog needs it at run time.
    set(FPA_PC_LOG_LIBS " -L${FPA_LOG_DIR} -Wl,-rpath,${FPA_LOG_DIR} -llog")
endif()
configure_file(cmake/FingerprintAnalysis.pc.in ${CMAKE_CURRENT_BINARY_DIR}/FingerprintAnalysis.pc
    @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/FingerprintAnalysis.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(FPA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FingerprintAnalysis)
install(EXPORT FingerprintAnalysisTargets NAMESPACE FingerprintAnalysis::
    DESTINATION ${FPA_PACKAGE_DIR})
configure_package_config_file(cmake/FingerprintAnalysisConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/FingerprintAnalysisConfig.cmake
    INSTALL_DESTINATION ${FPA_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/FingerprintAnalysisConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/FingerprintAnalysisConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/FingerprintAnalysisConfigVersion.cmake
    DESTINATION ${FPA_PACKAGE_DIR})
