# The framework as the product compiles it: Debian's JUCE modules (juce-modules-source), copied
# into the build folder with the patches in framework-patches/ applied, and a package config that
# points at the copy. Each patch mends a place where the framework's own code reads a host's or a
# file's bytes without checking them; its header says what it mends. The copy is made again only
# when a patch or the framework changes, so a reconfigure rebuilds nothing.
#
# Sets QUILLET_FRAMEWORK_CONFIG_DIR, the folder to find the JUCE package in.

find_program(QUILLET_PATCH_PROGRAM patch)
if(NOT QUILLET_PATCH_PROGRAM)
    message(FATAL_ERROR "The framework patches need the patch program: install the Debian package patch "
                        "(bash scripts/install-deps.sh)")
endif()

find_file(QUILLET_SYSTEM_JUCE_CONFIG JUCEConfig.cmake
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake /usr/lib/cmake /usr/local/lib/cmake
    PATH_SUFFIXES JUCE-7.0.5
    NO_DEFAULT_PATH)
if(NOT QUILLET_SYSTEM_JUCE_CONFIG)
    message(FATAL_ERROR "JUCE 7.0.5 not found: install the Debian package juce-modules-source "
                        "(bash scripts/install-deps.sh) or pass -DQUILLET_SYSTEM_JUCE_CONFIG=<its JUCEConfig.cmake>")
endif()
get_filename_component(quillet_system_config_dir "${QUILLET_SYSTEM_JUCE_CONFIG}" DIRECTORY)

file(READ "${QUILLET_SYSTEM_JUCE_CONFIG}" quillet_system_config)
if(NOT quillet_system_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${QUILLET_SYSTEM_JUCE_CONFIG} does not name its modules folder (JUCE_MODULES_DIR)")
endif()
set(quillet_system_modules_dir "${CMAKE_MATCH_1}")

file(GLOB quillet_framework_patches "${CMAKE_CURRENT_SOURCE_DIR}/framework-patches/*.patch")
list(SORT quillet_framework_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quillet_framework_patches} "${QUILLET_SYSTEM_JUCE_CONFIG}")

set(quillet_copy "${CMAKE_BINARY_DIR}/framework")
set(QUILLET_FRAMEWORK_CONFIG_DIR "${quillet_copy}/cmake")

# What the copy is made from: the framework's files and every patch's content.
file(GLOB_RECURSE quillet_system_module_files LIST_DIRECTORIES false "${quillet_system_modules_dir}/*")
list(LENGTH quillet_system_module_files quillet_system_module_count)
file(TIMESTAMP "${QUILLET_SYSTEM_JUCE_CONFIG}" quillet_system_config_time UTC)
set(quillet_stamp_text "${QUILLET_SYSTEM_JUCE_CONFIG} ${quillet_system_config_time} ${quillet_system_modules_dir} ${quillet_system_module_count}")
foreach(patch_file IN LISTS quillet_framework_patches)
    file(SHA256 "${patch_file}" patch_hash)
    string(APPEND quillet_stamp_text "\n${patch_file} ${patch_hash}")
endforeach()

set(quillet_stamp_file "${quillet_copy}/made-from.txt")
set(quillet_old_stamp "")
if(EXISTS "${quillet_stamp_file}")
    file(READ "${quillet_stamp_file}" quillet_old_stamp)
endif()

if(NOT quillet_old_stamp STREQUAL quillet_stamp_text)
    message(STATUS "Copying the framework's sources to ${quillet_copy} and applying its patches")
    file(REMOVE_RECURSE "${quillet_copy}")
    file(MAKE_DIRECTORY "${quillet_copy}")
    file(COPY "${quillet_system_modules_dir}/" DESTINATION "${quillet_copy}/modules")

    foreach(patch_file IN LISTS quillet_framework_patches)
        execute_process(
            COMMAND "${QUILLET_PATCH_PROGRAM}" -p1 --forward --batch --quiet -i "${patch_file}"
            WORKING_DIRECTORY "${quillet_copy}/modules"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE "${quillet_copy}")
            message(FATAL_ERROR "The framework patch ${patch_file} does not apply to ${quillet_system_modules_dir} "
                                "(is juce-modules-source still 7.0.5?):\n${patch_output}")
        endif()
    endforeach()

    # The package config, pointing at the copy; the rest of the framework's CMake code is Debian's.
    file(GLOB quillet_system_config_files "${quillet_system_config_dir}/*")
    file(COPY ${quillet_system_config_files} DESTINATION "${QUILLET_FRAMEWORK_CONFIG_DIR}")
    string(REPLACE "${quillet_system_modules_dir}" "${quillet_copy}/modules" quillet_config "${quillet_system_config}")
    file(WRITE "${QUILLET_FRAMEWORK_CONFIG_DIR}/JUCEConfig.cmake" "${quillet_config}")

    file(WRITE "${quillet_stamp_file}" "${quillet_stamp_text}")
endif()
