# cmake --install puts the library, both headers and a CMake package in place, so that a
# consumer writes find_package(FingerprintAnalysis) and links FingerprintAnalysis::FingerprintAnalysis.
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
install(FILES include/FingerprintAnalysis.h include/fp_analyse_c.h include/fp_analyse_export.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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
