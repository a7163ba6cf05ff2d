# What keeps the build short on two cores: a compiler cache that hits whatever folder
# the tree is built in, each target's sources compiled in batches, a faster linker, and
# full debug information only in what is shipped. Precompiled headers were measured and
# left out: loading one (about 160 MB) cost as much as parsing the headers it holds.

# The cache keys hold paths relative to the base folder (the source tree, or the folder
# that holds both it and the build), and debug information names that folder ".", so
# a build of the same commit in another folder, such as CI's fresh clone, hits the
# cache. Set by the build itself, whatever the caller's environment says: the build
# folder's own name stays out of the keys too (the mapped debug information holds no
# absolute path), so a caller with or without CCACHE_NOHASHDIR shares the same entries.
find_program(CCACHE_PROGRAM ccache)
set(KESTRAVA_BASE_DIR "${PROJECT_SOURCE_DIR}")
string(FIND "${PROJECT_BINARY_DIR}/" "${KESTRAVA_BASE_DIR}/" at)
while(NOT at EQUAL 0 AND NOT KESTRAVA_BASE_DIR STREQUAL "/")
    get_filename_component(KESTRAVA_BASE_DIR "${KESTRAVA_BASE_DIR}" DIRECTORY)
    string(FIND "${PROJECT_BINARY_DIR}/" "${KESTRAVA_BASE_DIR}/" at)
endwhile()
if(KESTRAVA_BASE_DIR STREQUAL "/")
    set(KESTRAVA_BASE_DIR "${PROJECT_SOURCE_DIR}")
endif()
if(CCACHE_PROGRAM)
    set(launcher "${CMAKE_COMMAND}" -E env --unset=CCACHE_HASHDIR
        "CCACHE_BASEDIR=${KESTRAVA_BASE_DIR}" CCACHE_NOHASHDIR=true
        "CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime"
        "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
add_compile_options("-fdebug-prefix-map=${KESTRAVA_BASE_DIR}=.")
# The resource compiler writes each file's time into its data; a fresh clone's files
# are all new, so every resource unit would differ. The oldest format has no times.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)

# Fewer, larger units: a target's sources are compiled in batches, so the Qt and
# standard headers are parsed, and their inline code instantiated and optimised, once
# a batch instead of once a file.
option(KESTRAVA_UNITY_BUILD "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${KESTRAVA_UNITY_BUILD})
set(KESTRAVA_UNITY_BATCH_SIZE 16 CACHE STRING "How many sources a unity batch holds")
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KESTRAVA_UNITY_BATCH_SIZE})
if(KESTRAVA_UNITY_BUILD)
    # In a batch each source reads as a header, so GCC would warn about every class of
    # a source that holds a member of that source's anonymous namespace.
    add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endif()

# GNU gold (part of binutils) links our libraries and programs in about a third of
# the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold KESTRAVA_HAVE_GOLD)
if(KESTRAVA_HAVE_GOLD AND NOT KESTRAVA_FUZZ)
    add_link_options(-fuse-ld=gold)
endif()

# Line tables only (enough for a backtrace) where nobody steps through the shipped
# code in a debugger, as in CI: full debug information costs a fifth of a unit's time.
option(KESTRAVA_DEBUG_LINES_ONLY "Line tables only as debug information" OFF)
if(KESTRAVA_DEBUG_LINES_ONLY)
    add_compile_options(-g1)
endif()

# Qt's test module names the build folder in every test unit (for QFINDTESTDATA, which
# no test uses); left there, no test unit would hit the cache from another folder.
get_target_property(definitions Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
if(definitions)
    list(FILTER definitions EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR")
    set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${definitions}")
endif()

# Test programs and the programs only tests run: line tables (for a backtrace) are
# all the debug information they need.
set(KESTRAVA_TEST_DEBUG_OPTIONS -g1)
function(kestrava_mark_test_program name)
    target_compile_options(${name} PRIVATE ${KESTRAVA_TEST_DEBUG_OPTIONS})
endfunction()

# AUTOMOC hands moc every include folder of a target, the compiler's and the system's
# among them; moc then reads those headers for each file it is asked about. A launcher
# keeps only this project's and Qt's folders (its output is the same); called at the
# end of the top-level list, once every target exists.
function(kestrava_moc_project_includes_only)
    get_target_property(moc Qt5::moc IMPORTED_LOCATION)
    set(KESTRAVA_MOC "${moc}")
    # Qt's header folder (holding every module's) and its platform folder.
    get_target_property(qt_includes Qt5::Core INTERFACE_INCLUDE_DIRECTORIES)
    list(GET qt_includes 0 headers)
    cmake_path(SET KESTRAVA_QT_HEADERS NORMALIZE "${headers}")
    string(REGEX REPLACE "/$" "" KESTRAVA_QT_HEADERS "${KESTRAVA_QT_HEADERS}")
    list(FILTER qt_includes INCLUDE REGEX "/mkspecs/")
    cmake_path(SET KESTRAVA_QT_MKSPEC NORMALIZE "${qt_includes}")
    set(launcher "${PROJECT_BINARY_DIR}/moc-project-includes.sh")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/moc-project-includes.sh.in" "${launcher}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(directories "${PROJECT_SOURCE_DIR}")
    while(directories)
        list(POP_FRONT directories directory)
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(automoc ${target} AUTOMOC)
            if(automoc)
                set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${launcher}")
            endif()
        endforeach()
        get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
    endwhile()
endfunction()
