# A unit for each header of the programs and libraries (src/, tools/; the tests' helpers
# are checked by the tests that include them) that includes it alone, built with its
# target's flags: `cmake --build <folder> --target header_checks`. In a batch of sources
# a header may use what a source before it included; alone it must include all it uses.
# Out of the ordinary build: CI builds it beside the sanitizer tests, on the cores they
# leave idle. Called at the end of the top-level list, once every target has its sources.
function(kestrava_header_checks)
    kestrava_compiled_targets(targets)
    add_custom_target(header_checks)
    set(checked)
    foreach(target IN LISTS targets)
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(binary_dir ${target} BINARY_DIR)
        get_target_property(sources ${target} SOURCES)
        set(units)
        foreach(header IN LISTS sources)
            if(NOT header MATCHES "\\.h$" OR header MATCHES "^\\$<")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${source_dir}" NORMALIZE)
            file(RELATIVE_PATH from_top "${PROJECT_SOURCE_DIR}" "${header}")
            if(NOT from_top MATCHES "^(src|tools)/" OR from_top MATCHES "^tools/testsupport/"
               OR NOT EXISTS "${header}" OR header IN_LIST checked)
                continue()
            endif()
            list(APPEND checked "${header}")
            # Named and including by paths relative to the unit, as the batches do: the
            # same text in every clone, so a build of the same commit hits the cache.
            file(RELATIVE_PATH name "${source_dir}" "${header}")
            string(REGEX REPLACE "[/.]" "_" name "${name}")
            set(unit "${binary_dir}/${target}_headers/${name}.cpp")
            get_filename_component(unit_dir "${unit}" DIRECTORY)
            file(RELATIVE_PATH relative "${unit_dir}" "${header}")
            file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${relative}\"\n")
            list(APPEND units "${unit}")
        endforeach()
        if(NOT units)
            continue()
        endif()
        set(check ${target}_header_check)
        add_library(${check} OBJECT EXCLUDE_FROM_ALL ${units})
        # The target's libraries seen from here (their usage requirements, Qt's folders as
        # system ones); the folders of any other (imported in its own folder only) come
        # with the target's own, which hold its libraries' requirements too.
        get_target_property(libraries ${target} LINK_LIBRARIES)
        foreach(library IN LISTS libraries)
            if(TARGET "${library}")
                target_link_libraries(${check} PRIVATE "${library}")
            endif()
        endforeach()
        target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
        target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
        # Parsing is what is checked: no code, no debug information.
        target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS> -O0 -g0)
        set_target_properties(${check} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF UNITY_BUILD OFF
            CXX_COMPILER_LAUNCHER "sh;${PROJECT_SOURCE_DIR}/cmake/parse-only.sh")
        add_dependencies(header_checks ${check})
    endforeach()
endfunction()
