# What tst_exit_status needs to see that every test source under tests/ is built: each
# C++ source of a target of the build, with its target and the file the target makes,
# written to OUTPUT as lines "SOURCE|TARGET|FILE" (FILE empty for a target that makes
# none). Called once every folder that may hold a test is added.
function(kestrava_write_built_sources output)
    set(lines "")
    kestrava_all_targets(targets) # KestravaHelpers.cmake
    foreach(target IN LISTS targets)
        get_target_property(sources ${target} SOURCES)
        get_target_property(type ${target} TYPE)
        get_target_property(sourceDir ${target} SOURCE_DIR)
        set(file "")
        if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
            set(file "$<TARGET_FILE:${target}>")
        endif()
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.cpp$" AND NOT source MATCHES "\\$<")
                get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
                string(APPEND lines "${source}|${target}|${file}\n")
            endif()
        endforeach()
    endforeach()
    file(GENERATE OUTPUT "${output}" CONTENT "${lines}")
endfunction()
