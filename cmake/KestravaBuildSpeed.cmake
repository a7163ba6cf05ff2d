# What keeps the build short on two cores: a compiler cache that hits whatever folder
# the tree is built in, each target's sources compiled in batches, a faster linker, full
# debug information only in what is shipped, and the test programs' units started from
# one precompiled header (at the end of this file).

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
    # A miss costs little more than the compile: the dependencies come from the compiler's
    # own -MD list instead of a second, preprocessing run (which reads every header the
    # precompiled one spares the compile), and a file's hash (the 120 MB precompiled
    # header's, Qt's headers') is kept across compiles instead of being taken in each.
    # ccache reads "$NAME" in a setting as an environment variable's value: each "$" of
    # the folder's own is written as a variable that holds one.
    string(REPLACE "$" "\${KESTRAVA_DOLLAR}" ccache_base_dir "${KESTRAVA_BASE_DIR}")
    set(launcher "${CMAKE_COMMAND}" -E env --unset=CCACHE_HASHDIR
        "CCACHE_BASEDIR=${ccache_base_dir}" "KESTRAVA_DOLLAR=$" CCACHE_NOHASHDIR=true
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        CCACHE_DEPEND=true CCACHE_INODECACHE=true "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
add_compile_options("-fdebug-prefix-map=${KESTRAVA_BASE_DIR}=.")
# __FILE__ (a failing test's location) names a source by its path from the tree's root,
# whichever clone's build filled the cache with it: the compiler is handed absolute paths.
# A source in a batch is mapped from its batch file's folder (kestrava_relative_batches).
# The cache hashes how many such maps a compile is given, not their folders: a change to
# what a map names takes a build with CCACHE_RECACHE=true, or objects of the old come back.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
# So a debugger finds the sources from any folder, the build writes where "." is for gdb:
# gdb -x <build folder>/sources.gdb <program>. An absolute folder in the debug information
# would come from the cache as another clone's.
kestrava_argv_word(base_dir_word "${KESTRAVA_BASE_DIR}")
file(WRITE "${PROJECT_BINARY_DIR}/sources.gdb"
    "# Where the debug information's relative source paths start.\nset substitute-path . ${base_dir_word}\n")

# Fewer, larger units: a target's sources are compiled in batches, so the Qt and
# standard headers are parsed, and their inline code instantiated and optimised, once
# a batch instead of once a file.
option(KESTRAVA_UNITY_BUILD "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${KESTRAVA_UNITY_BUILD})
set(KESTRAVA_UNITY_BATCH_SIZE 16 CACHE STRING "How many sources a unity batch holds")
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KESTRAVA_UNITY_BATCH_SIZE})

# CMake's own batch files include each source by its absolute path, which the compiler
# cache cannot make relative (it stays in the file's text and in the preprocessed
# output), so no batch hit the cache from another folder. The targets CMake would batch
# get batch files of ours instead (kestrava_relative_batches, at the end of the
# top-level list, once every target has its sources).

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

# Test programs: line tables (for a backtrace) are all the debug information they need,
# and no optimisation: the code under test lives in the libraries, built as shipped. The
# test units are more than half of a build's compile work; unoptimised, one compiles in
# a seventh less time than at -O1 (a third to a half less in a sanitizer build), most of
# the rest being the headers and the instrumentation.
set(KESTRAVA_TEST_DEBUG_OPTIONS -g1 -O0)
# In a sanitizer build a test program's own units carry AddressSanitizer only: the
# undefined-behaviour checks were a quarter of such a unit's compile, and the code under
# test (libraries, plugins, fixtures' libraries) keeps both.
if(KESTRAVA_SANITIZE AND NOT KESTRAVA_FUZZ)
    list(APPEND KESTRAVA_TEST_DEBUG_OPTIONS -fno-sanitize=undefined)
endif()
function(kestrava_mark_test_program name)
    target_compile_options(${name} PRIVATE ${KESTRAVA_TEST_DEBUG_OPTIONS})
    if(TARGET kestrava_test_headers)
        target_precompile_headers(${name} REUSE_FROM kestrava_test_headers)
        # Made for the test programs' options: a unit the header does not fit says so
        # (GCC would parse the header instead, silently slower).
        target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Winvalid-pch>)
        # Its moc unit is empty where the program includes its own moc output: reading
        # the header would cost it more than it holds.
        set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp"
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# Batches as CMake makes them (the target's sources in their order, by language, in
# groups of the batch size, leaving out those CMake leaves out), but each batch file
# includes its sources by their path from the batch file's folder: the same text in
# every clone; the debug information and __FILE__ hold no folder either (each target's
# batch folder is mapped away). The sources stay in the target (AUTOMOC still scans them)
# but are compiled only in their batch.
function(kestrava_relative_batches)
    kestrava_compiled_targets(targets)
    set(unity_targets)
    foreach(target IN LISTS targets)
        get_target_property(unity ${target} UNITY_BUILD)
        if(NOT unity)
            continue()
        endif()
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(binary_dir ${target} BINARY_DIR)
        get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
        get_target_property(sources ${target} SOURCES)
        set(batch_dir "${binary_dir}/${target}_batches")
        set(batched)
        set(batch_files)
        foreach(language IN ITEMS C CXX)
            set(members)
            foreach(source IN LISTS sources)
                if(source MATCHES "^\\$<") # objects of another target
                    continue()
                endif()
                if(NOT IS_ABSOLUTE "${source}")
                    if(EXISTS "${source_dir}/${source}")
                        set(source "${source_dir}/${source}")
                    else()
                        set(source "${binary_dir}/${source}")
                    endif()
                endif()
                get_source_file_property(source_language "${source}" TARGET_DIRECTORY ${target} LANGUAGE)
                if(NOT source_language)
                    if(source MATCHES "\\.(cpp|cc|cxx|c\\+\\+|C)$")
                        set(source_language CXX)
                    elseif(source MATCHES "\\.c$")
                        set(source_language C)
                    endif()
                endif()
                if(NOT source_language STREQUAL language)
                    continue()
                endif()
                set(alone FALSE)
                foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS
                                          COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
                    get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
                    if(value)
                        set(alone TRUE)
                    endif()
                endforeach()
                if(NOT alone)
                    list(APPEND members "${source}")
                endif()
            endforeach()
            list(APPEND batched ${members})
            string(TOLOWER ${language} extension)
            if(extension STREQUAL "cxx")
                set(extension cpp)
            endif()
            set(index 0)
            set(count 0)
            set(text "")
            list(LENGTH members left)
            foreach(member IN LISTS members)
                file(RELATIVE_PATH relative "${batch_dir}" "${member}")
                string(APPEND text "#include \"${relative}\"\n")
                math(EXPR count "${count} + 1")
                math(EXPR left "${left} - 1")
                if(left EQUAL 0 OR (size GREATER 0 AND count EQUAL size))
                    # Written only when changed, so a new configure rebuilds nothing.
                    set(batch "${batch_dir}/batch_${index}.${extension}")
                    file(WRITE "${batch}.new" "/* generated: ${target}'s sources compiled as one unit */\n${text}")
                    file(COPY_FILE "${batch}.new" "${batch}" ONLY_IF_DIFFERENT)
                    file(REMOVE "${batch}.new")
                    list(APPEND batch_files "${batch}")
                    math(EXPR index "${index} + 1")
                    set(count 0)
                    set(text "")
                endif()
            endforeach()
        endforeach()
        set(batched_${target} ${batched})
        set(batch_files_${target} ${batch_files})
        list(APPEND unity_targets ${target})
    endforeach()
    # Only once every target's batches are known: a source's properties belong to its
    # folder, which other targets there share.
    set(all_batch_files)
    foreach(target IN LISTS unity_targets)
        list(APPEND all_batch_files ${batch_files_${target}})
        set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
        if(batch_files_${target})
            target_sources(${target} PRIVATE ${batch_files_${target}})
            # Given after the tree's own map, so it is the one that applies.
            get_target_property(binary_dir ${target} BINARY_DIR)
            file(RELATIVE_PATH up "${binary_dir}/${target}_batches" "${PROJECT_SOURCE_DIR}")
            string(REGEX REPLACE "/+$" "" up "${up}")
            target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${binary_dir}/${target}_batches/${up}/=")
            set_source_files_properties(${batch_files_${target}} TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_AUTOGEN ON)
            set_source_files_properties(${batched_${target}} TARGET_DIRECTORY ${target}
                PROPERTIES HEADER_FILE_ONLY ON)
        endif()
    endforeach()
    # CMake's compile_commands.json names the batch files only: a step of the build adds
    # an entry for each of their sources, the batch's command with the source in its place.
    if(CMAKE_EXPORT_COMPILE_COMMANDS AND all_batch_files)
        set(commands "${PROJECT_BINARY_DIR}/compile_commands.json")
        set(stamp "${PROJECT_BINARY_DIR}/CMakeFiles/batched-compile-commands.stamp")
        add_custom_command(OUTPUT "${stamp}"
            COMMAND "${CMAKE_COMMAND}" "-DCOMMANDS=${commands}" "-DSTAMP=${stamp}"
                    -P "${PROJECT_SOURCE_DIR}/cmake/batched-compile-commands.cmake"
            DEPENDS "${commands}" ${all_batch_files} "${PROJECT_SOURCE_DIR}/cmake/batched-compile-commands.cmake"
                    "${PROJECT_SOURCE_DIR}/cmake/batched-compile-commands.awk"
            COMMENT "Adding the batched sources to compile_commands.json" VERBATIM)
        add_custom_target(batched_compile_commands ALL DEPENDS "${stamp}")
    endif()
endfunction()

# AUTOMOC hands moc every include folder of a target, the compiler's own among them;
# moc then reads the C and C++ libraries' headers for each file it is asked about. A
# launcher drops the folders CMake knows as the compiler's (its output is the same:
# tst_mocoutputs); called at the end of the top-level list, once every target exists.
function(kestrava_moc_project_includes_only)
    get_target_property(moc Qt5::moc IMPORTED_LOCATION)
    kestrava_shell_quote(KESTRAVA_MOC "${moc}")
    set(implicit ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} ${CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES})
    list(REMOVE_DUPLICATES implicit)
    set(patterns)
    foreach(folder IN LISTS implicit)
        kestrava_shell_quote(pattern "-I${folder}")
        list(APPEND patterns "${pattern}")
    endforeach()
    if(NOT patterns)
        return()
    endif()
    list(JOIN patterns " | " KESTRAVA_MOC_DROPPED)
    set(launcher "${PROJECT_BINARY_DIR}/moc-project-includes.sh")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/moc-project-includes.sh.in" "${launcher}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    kestrava_all_targets(targets)
    foreach(target IN LISTS targets)
        get_target_property(automoc ${target} AUTOMOC)
        if(automoc)
            set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${launcher}")
        endif()
    endforeach()
endfunction()

# TEXT as one word of a POSIX shell, whatever characters it holds: in single quotes, each
# of its own single quotes closed, escaped and reopened.
function(kestrava_shell_quote out text)
    string(REPLACE "'" "'\\''" text "${text}")
    set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# CMake's own resource rule (AUTORCC) writes the path of its settings file into the build
# unquoted, so a "$" or a backtick in the build folder's path broke the build. rcc
# compiles each target's .qrc files in rules of ours instead, their arguments quoted, in
# its oldest format, which holds no file times (a fresh clone's files are all new, so
# every resource unit would differ). Called at the end of the top-level list, once every
# target exists, before the batches are made.
function(kestrava_compile_resources)
    get_target_property(rcc Qt5::rcc IMPORTED_LOCATION)
    kestrava_compiled_targets(targets)
    foreach(target IN LISTS targets)
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.qrc$")
        if(NOT sources)
            continue()
        endif()
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set_target_properties(${target} PROPERTIES AUTORCC OFF)
        set(outputs)
        foreach(qrc IN LISTS sources)
            cmake_path(ABSOLUTE_PATH qrc BASE_DIRECTORY "${source_dir}")
            cmake_path(GET qrc STEM name)
            # The files it packs: a change to one compiles it again.
            execute_process(COMMAND "${rcc}" --list "${qrc}" OUTPUT_VARIABLE packed RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR "rcc cannot list ${qrc}")
            endif()
            string(REGEX REPLACE "\n$" "" packed "${packed}")
            string(REPLACE "\n" ";" packed "${packed}")
            set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qrc}")
            set(output "${binary_dir}/${target}_resources/qrc_${name}.cpp")
            add_custom_command(OUTPUT "${output}"
                COMMAND "${rcc}" --format-version 1 --name "${name}" --output "${output}" "${qrc}"
                # Its comments name each packed file by its absolute path: without them
                # the text is the same in every clone, which the compiler cache hashes.
                COMMAND sed -i -e "/^ *\\/\\/ \\//d" "${output}"
                DEPENDS "${qrc}" ${packed}
                COMMENT "Compiling the resources of ${name}.qrc for ${target}" VERBATIM)
            list(APPEND outputs "${output}")
        endforeach()
        # Made here, used by a target of another folder: a target of this folder makes it.
        add_custom_target(${target}_resources DEPENDS ${outputs})
        add_dependencies(${target} ${target}_resources)
        set_source_files_properties(${outputs} TARGET_DIRECTORY ${target}
            PROPERTIES GENERATED ON SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
        target_sources(${target} PRIVATE ${outputs})
    endforeach()
endfunction()

# The Qt and standard headers the test programs include most, precompiled once with the
# test programs' options and read by each of their units instead of the headers (a fifth
# of a test unit's time; the QtTest and QtGui parts below about a twentieth more). Of
# QtTest, the parts <QTest> and <QSignalSpy> include that read no module macro
# (QT_GUI_LIB, QT_WIDGETS_LIB, QT_NETWORK_LIB): <QTest>'s own text and its widget helpers
# depend on which Qt modules a program links, and each unit parses them. Off where the
# compiler is not GCC (the fuzzing build) and for a build that wants each unit to stand
# alone.
option(KESTRAVA_PRECOMPILED_HEADERS "Test programs read one precompiled header" ON)
if(KESTRAVA_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KESTRAVA_FUZZ)
    add_library(kestrava_test_headers OBJECT "${PROJECT_SOURCE_DIR}/cmake/precompiled-tests.cpp")
    set_target_properties(kestrava_test_headers PROPERTIES POSITION_INDEPENDENT_CODE ON
        UNITY_BUILD OFF AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(kestrava_test_headers PRIVATE Qt5::Widgets Qt5::Test)
    target_compile_options(kestrava_test_headers PRIVATE ${KESTRAVA_TEST_DEBUG_OPTIONS})
    target_precompile_headers(kestrava_test_headers PRIVATE
        <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
        <cstdio> <cstdlib> <cstring> <deque> <functional> <limits> <map> <memory> <mutex>
        <optional> <set> <string> <thread> <utility> <vector>
        <QByteArray> <QCoreApplication> <QDebug> <QDir> <QElapsedTimer> <QFile> <QHash>
        <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QLoggingCategory>
        <QMap> <QMetaType> <QMutex> <QObject> <QPointer> <QRegularExpression> <QScopeGuard>
        <QSemaphore> <QSet> <QSettings> <QSharedPointer> <QString> <QStringList>
        <QTemporaryDir> <QThread> <QTimer> <QVariant> <QVector>
        <QColor> <QIcon>
        <QAbstractButton> <QApplication> <QDialog> <QDialogButtonBox> <QLabel> <QMainWindow>
        <QMenu> <QMessageBox> <QPushButton> <QWidget>
        <QAbstractItemModel> <QBitArray> <QDateTime> <QPoint> <QRect> <QSize> <QUrl> <QUuid>
        <QtCore/qcborcommon.h> <QtCore/qtestsupport_core.h>
        <QGuiApplication> <QImage> <QKeySequence> <QPixmap> <QRegion> <QTouchDevice> <QVector2D>
        <QVector3D> <QVector4D> <QWindow> <QtGui/qevent.h> <QtGui/qtestsupport_gui.h>
        <QtWidgets/qtestsupport_widgets.h>
        <QtTest/qtestcase.h> <QtTest/qtestdata.h> <QtTest/qbenchmark.h> <QtTest/qsignalspy.h>
        <QtTest/qtestassert.h> <QtTest/qtestspontaneevent.h>)
endif()
