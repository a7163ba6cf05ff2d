# Build layout: programs and shared libraries in bin/, plugins in bin/plugins/,
# so "../configuration/" beside bin/ resolves as it does on the target.
set(KESTRAVA_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
set(KESTRAVA_PLUGIN_DIR "${KESTRAVA_BIN_DIR}/plugins")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${KESTRAVA_BIN_DIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${KESTRAVA_BIN_DIR}")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN;$ORIGIN/..;$ORIGIN/plugins")

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
add_compile_definitions(QT_DEPRECATED_WARNINGS QT_NO_FOREACH)

set(KESTRAVA_TEST_ENV "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
    "KESTRAVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# A path as a test's unit names it: relative to the build folder, or to the source tree,
# never absolute, so that the unit compiles alike wherever the tree is built and the
# compiler cache serves a build of the same commit in another folder. The test makes it
# whole when it runs (TestSupport::builtPath, sourcePath: tools/testsupport/buildfolders.h).
function(kestrava_built_path out path)
    set(${out} "$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>" PARENT_SCOPE)
endfunction()
function(kestrava_source_path out path)
    set(${out} "$<PATH:RELATIVE_PATH,${path},${PROJECT_SOURCE_DIR}>" PARENT_SCOPE)
endfunction()
# A sanitizer's finding, a leak included, ends a program with this status, which no test
# expects: a program that fails on purpose exits 1, as LeakSanitizer would by default,
# and a leak there would pass unseen. The sanitizers share the option, so one setting
# (LSAN_OPTIONS, or a program's built-in defaults) serves them all.
set(KESTRAVA_SANITIZER_EXITCODE 23)
# The leak checker's runtime (gcc 12) notes each dynamic TLS block, a plugin's thread
# variables, as __tls_get_addr hands it out; for a block that starts 16 bytes past a page
# it takes the 16 bytes before for bounds, which for a block from its own malloc is a heap
# chunk's header, and at exit its tracer faults scanning them (status 23, one exit in five
# under load). Not noted, the blocks still count as reachable through the dynamic
# linker's own records of them (tests/tools/sanitizers/dynamictls.c).
set(KESTRAVA_LSAN_OPTIONS "exitcode=${KESTRAVA_SANITIZER_EXITCODE}:intercept_tls_get_addr=0")
# Fuzzing always runs under the sanitizers: without them most findings go unseen.
if(KESTRAVA_SANITIZE OR KESTRAVA_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    list(APPEND KESTRAVA_TEST_ENV
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/sanitizers/lsan.supp:${KESTRAVA_LSAN_OPTIONS}")
endif()
if(KESTRAVA_SANITIZE AND NOT KESTRAVA_FUZZ)
    # -O1 as the sanitizers recommend and line tables only for their reports: the build
    # takes little more than a plain one, which keeps CI's second run short.
    add_compile_options(-O1 -g1)
endif()
if(KESTRAVA_FUZZ)
    # Instrument our libraries too, so the fuzzers see their coverage.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Our shared libraries and plugins export only what their export macros mark, and bind
# calls to their own functions when linked: the loader then has far fewer names to look
# up when the program starts. A class or function another library or a test uses needs
# its library's export macro; one used only inside its library is left unmarked.
function(kestrava_shared_library_settings name)
    set_target_properties(${name} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${name} PRIVATE LINKER:-O1 LINKER:-Bsymbolic-functions)
endfunction()

# A shared library of ours with an export macro <NAME>_LIBRARY defined while building it.
function(kestrava_add_library name)
    cmake_parse_arguments(ARG "" "EXPORT_DEFINE" "SOURCES;LIBS;PUBLIC_INCLUDES" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    kestrava_shared_library_settings(${name})
    if(ARG_EXPORT_DEFINE)
        target_compile_definitions(${name} PRIVATE ${ARG_EXPORT_DEFINE})
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    if(ARG_PUBLIC_INCLUDES)
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDES})
    endif()
endfunction()

# A plugin that the host's plugin manager loads from bin/plugins/.
function(kestrava_add_plugin name)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    kestrava_shared_library_settings(${name})
    if(NOT ARG_OUTPUT_DIR)
        set(ARG_OUTPUT_DIR "${KESTRAVA_PLUGIN_DIR}")
    endif()
    set_target_properties(${name} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}"
        BUILD_RPATH "$ORIGIN;$ORIGIN/..")
    if(ARG_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# TEXT as one word for the programs that split their own command files (gcc's @file,
# gdb's commands): each space, tab, quote and backslash escaped with a backslash.
function(kestrava_argv_word out text)
    string(REGEX REPLACE "([ \t'\"\\])" "\\\\\\1" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# NAME for a plugin's own library (PLUGIN, the file the host loads) together with the side
# libraries it opens when first needed (Utils::resolveInSideLibrary). Those link the
# plugin, so its library cannot depend on them; building NAME, or a target that links
# NAME, builds them all.
function(kestrava_plugin_with_side_libraries name plugin)
    # A file to list, so NAME is a target the build can be asked for.
    set(listing "${CMAKE_CURRENT_BINARY_DIR}/${name}.libraries")
    file(CONFIGURE OUTPUT "${listing}" CONTENT "${plugin} ${ARGN}\n")
    add_library(${name} INTERFACE "${listing}")
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${name} INTERFACE ${plugin})
    add_dependencies(${name} ${plugin} ${ARGN})
endfunction()

# How CTest judges a test's run: a status other than 0 fails it, whatever it printed;
# 77 (kNotRunStatus, tools/testsupport/notrun.h) says that it, or a case of it, did not
# run: no network of its own, a case skipped, nothing to replay, no display. CTest shows
# that as not run, unless KESTRAVA_TESTS_MUST_RUN (set in CI) makes it a failure with its
# output. Every test is registered through this rule (kestrava_add_test_command); none
# is judged by what it prints (tst_exit_status checks the registrations).
option(KESTRAVA_TESTS_MUST_RUN "A test that did not run fails instead of showing as not run" OFF)
# COST: about how many seconds the test takes on two loaded cores, for one that takes
# minutes: a parallel run starts it first, so it does not run alone at the end.
# QtTest's own watchdog (300 s a test function by default, its clock not always restarted
# at each) is given the test's time-out: one limit, CTest's, which every program keeps
# under half of on one loaded core; where a program comes to it the watchdog names the
# function that hung.
function(kestrava_set_test_properties name)
    cmake_parse_arguments(ARG "" "TIMEOUT;COST" "ENV" ${ARGN})
    math(EXPR watchdog_ms "${ARG_TIMEOUT} * 1000")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${KESTRAVA_TEST_ENV};QTEST_FUNCTION_TIMEOUT=${watchdog_ms};${ARG_ENV}")
    if(ARG_COST)
        set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
    if(NOT KESTRAVA_TESTS_MUST_RUN)
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
endfunction()

# A test that runs COMMAND, judged by the rule above. CONFIGURATION registers it for
# that CTest configuration only (ctest -C NAME), out of the ordinary run.
function(kestrava_add_test_command name)
    cmake_parse_arguments(ARG "" "TIMEOUT;CONFIGURATION;COST" "ENV;COMMAND" ${ARGN})
    set(configurations "")
    if(ARG_CONFIGURATION)
        set(configurations CONFIGURATIONS ${ARG_CONFIGURATION})
    endif()
    add_test(NAME ${name} ${configurations} COMMAND ${ARG_COMMAND})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 180)
    endif()
    kestrava_set_test_properties(${name} TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST} ENV ${ARG_ENV})
endfunction()

# A test program run on a real X display of SIZE (WIDTHxHEIGHT), an Xvfb of its own;
# where Xvfb is not installed it did not run.
function(kestrava_add_onscreen_test name)
    cmake_parse_arguments(ARG "" "SIZE;PROGRAM;CONFIGURATION" "ENV" ${ARGN})
    kestrava_add_test_command(${name} CONFIGURATION ${ARG_CONFIGURATION} ENV ${ARG_ENV}
        COMMAND bash "${PROJECT_SOURCE_DIR}/tools/testsupport/onscreen.sh" ${ARG_SIZE} $<TARGET_FILE:${ARG_PROGRAM}>)
endfunction()

# A QtTest case under CTest; widgets run on the offscreen platform. PRIVATE_NETWORK
# runs it in a network of its own, for a test that must listen on the instrument's
# fixed ports whatever else runs here. CONFIGURATION registers it for that CTest
# configuration only (ctest -C NAME), out of the ordinary run.
function(kestrava_add_test name)
    cmake_parse_arguments(ARG "PRIVATE_NETWORK" "TIMEOUT;CONFIGURATION;COST" "SOURCES;LIBS;ENV" ${ARGN})
    kestrava_add_test_program(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    set(command ${name})
    if(ARG_PRIVATE_NETWORK)
        set(command private-network $<TARGET_FILE:${name}>)
    endif()
    # The time-out is a backstop for a hang only: a sanitizer build on two loaded cores
    # runs the longest cases at several times their usual seconds.
    kestrava_add_test_command(${name} CONFIGURATION ${ARG_CONFIGURATION} TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
        ENV ${ARG_ENV} COMMAND ${command})
endfunction()

# The program of a QtTest case as kestrava_add_test makes it, unregistered: for one
# program that several registrations of its own (kestrava_add_test_command) run.
function(kestrava_add_test_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    kestrava_mark_test_program(${name}) # KestravaBuildSpeed.cmake
    # A temporary configuration folder of its own for each run; the shared waits; no
    # modal dialog left waiting for an answer; a skipped case ends the program as not run,
    # and what QtTest passes over fails it (tools/testsupport/testexitstatus.cpp).
    target_link_libraries(${name} PRIVATE Qt5::Test TestSupport TestModalGuard TestExitStatus ${ARG_LIBS})
    target_link_options(${name} PRIVATE
        LINKER:--wrap=_ZN5QTest5qExecEP7QObjectiPPc LINKER:--wrap=_ZN5QTest17addColumnInternalEiPKc
        LINKER:--wrap=_ZN5QTest6newRowEPKc LINKER:--wrap=_ZN5QTest6addRowEPKcz)
endfunction()

# Builds the sanitizer settings into a program: the options given, the status a finding
# ends it with and the project's leak suppressions, which otherwise only CTest's
# environment carries.
function(kestrava_sanitizer_defaults target)
    cmake_parse_arguments(ARG "" "ASAN_OPTIONS" "" ${ARGN})
    set(SANITIZER_ASAN_OPTIONS "${ARG_ASAN_OPTIONS}")
    set(SANITIZER_LSAN_OPTIONS "${KESTRAVA_LSAN_OPTIONS}")
    set(suppressions "${PROJECT_SOURCE_DIR}/tools/sanitizers/lsan.supp")
    file(READ "${suppressions}" SANITIZER_LSAN_SUPPRESSIONS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${suppressions}")
    set(defaults "${CMAKE_CURRENT_BINARY_DIR}/${target}_sanitizer_defaults.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp.in" "${defaults}" @ONLY)
    target_sources(${target} PRIVATE "${defaults}")
endfunction()

# A program of the application. In a sanitizer build it carries the leak suppressions,
# so it can be started by hand.
function(kestrava_add_program name)
    add_executable(${name} ${ARGN})
    if(KESTRAVA_SANITIZE)
        kestrava_sanitizer_defaults(${name})
    endif()
endfunction()

# A libFuzzer target. Without KESTRAVA_FUZZ it is built as a plain program that
# replays the saved inputs of its regressions folder, and runs under CTest.
# ASAN_OPTIONS are built into the target, with the project's leak suppressions.
function(kestrava_add_fuzzer name)
    cmake_parse_arguments(ARG "" "REGRESSIONS;ASAN_OPTIONS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    kestrava_sanitizer_defaults(${name} ASAN_OPTIONS "${ARG_ASAN_OPTIONS}")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    if(KESTRAVA_FUZZ)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        # Where tools/fuzz/smoke.sh finds the target's saved inputs.
        file(WRITE "${CMAKE_BINARY_DIR}/fuzz/${name}.seeds" "${ARG_REGRESSIONS}")
        if(NOT TARGET fuzz_targets)
            add_custom_target(fuzz_targets)
        endif()
        add_dependencies(fuzz_targets ${name})
    else()
        # The replaying main is the same for every target: compiled once.
        if(NOT TARGET kestrava_fuzz_replay)
            add_library(kestrava_fuzz_replay OBJECT "${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp")
            target_include_directories(kestrava_fuzz_replay PRIVATE "${PROJECT_SOURCE_DIR}/tools/testsupport")
        endif()
        target_link_libraries(${name} PRIVATE kestrava_fuzz_replay)
        if(KESTRAVA_BUILD_TESTS AND ARG_REGRESSIONS)
            kestrava_add_test_command(${name}_regressions TIMEOUT 60 COMMAND ${name} "${ARG_REGRESSIONS}")
        endif()
    endif()
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, in name order, so that a
# new component only needs its own folder. Folders named in ARGN come first.
function(kestrava_add_subdirectories)
    set(seen "")
    foreach(dir IN LISTS ARGN)
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
            add_subdirectory(${dir})
            list(APPEND seen ${dir})
        endif()
    endforeach()
    file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT children)
    foreach(dir IN LISTS children)
        if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
                AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt"
                AND NOT dir IN_LIST seen)
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()

# Every target this project builds, in every folder of the tree.
function(kestrava_all_targets out)
    set(all)
    set(directories "${PROJECT_SOURCE_DIR}")
    while(directories)
        list(POP_FRONT directories directory)
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND all ${targets})
        get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
    endwhile()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# Every target this project compiles sources for (no interface library, no custom target).
function(kestrava_compiled_targets out)
    kestrava_all_targets(targets)
    set(compiled)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
            list(APPEND compiled ${target})
        endif()
    endforeach()
    set(${out} ${compiled} PARENT_SCOPE)
endfunction()
