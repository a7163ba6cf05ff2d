# What keeps the build short on two cores: a compiler cache that hits whatever folder
# the tree is built in, precompiled Qt and standard headers, and full debug information
# only in what is shipped.

# The cache keys hold paths relative to the base folder (the source tree, or the folder
# that holds both it and the build), and debug information names that folder ".", so
# a build of the same commit in another folder, such as CI's fresh clone, hits the
# cache. Set by the build itself, whatever the caller's environment says: the build
# folder's own name stays out of the keys too (the mapped debug information holds no
# absolute path), so a caller with or without CCACHE_NOHASHDIR shares the same entries.
# The sloppiness lets the cache serve units that use a precompiled header.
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
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    # The cache reads a precompiled header's name, not its text, when it preprocesses.
    add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fpch-preprocess>)
endif()
add_compile_options("-fdebug-prefix-map=${KESTRAVA_BASE_DIR}=.")
# The resource compiler writes each file's time into its data; a fresh clone's files
# are all new, so every resource unit would differ. The oldest format has no times.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)

# Qt's test module names the build folder in every test unit (for QFINDTESTDATA, which
# no test uses); left there, no test unit would hit the cache from another folder.
get_target_property(definitions Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
if(definitions)
    list(FILTER definitions EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR")
    set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${definitions}")
endif()

# Precompiled headers: the Qt and standard headers most units include, built once for
# each kind of target and used by every target of that kind whose compile options are
# the kind's own (a target with options of its own, another -O or -m, parses them).
# GCC uses a precompiled header only where the macros it was built with are defined
# alike, so the kinds' headers are built with the macros every target has; QtTest's
# headers read which Qt modules the program links, so test programs come in two kinds,
# with and without Qt Network. Not in fuzz builds (clang).
option(KESTRAVA_PRECOMPILED_HEADERS "Precompile the Qt and standard headers" ON)
set(KESTRAVA_PCH_HEADERS
    <algorithm> <atomic> <chrono> <cmath> <cstdint> <functional> <map> <memory> <mutex>
    <string> <utility> <vector>
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDebug>
    <QtCore/QDir> <QtCore/QElapsedTimer> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash>
    <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QList>
    <QtCore/QMap> <QtCore/QMetaType> <QtCore/QMutex> <QtCore/QObject> <QtCore/QPointer>
    <QtCore/QSet> <QtCore/QSettings> <QtCore/QString> <QtCore/QStringList>
    <QtCore/QThread> <QtCore/QTimer> <QtCore/QVariant> <QtCore/QVector>
    <QtGui/QIcon> <QtGui/QPainter>
    <QtWidgets/QAction> <QtWidgets/QApplication> <QtWidgets/QDialog>
    <QtWidgets/QGridLayout> <QtWidgets/QHBoxLayout> <QtWidgets/QLabel>
    <QtWidgets/QLineEdit> <QtWidgets/QMenu> <QtWidgets/QPushButton>
    <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)
set(KESTRAVA_PCH_TEST_HEADERS ${KESTRAVA_PCH_HEADERS}
    <QtCore/QTemporaryDir> <QtTest/QSignalSpy> <QtTest/QtTest>)
# The Qt modules' macros each kind is built with.
set(KESTRAVA_PCH_KINDS lib program test testnetwork)
set(KESTRAVA_PCH_lib_MACROS "")
set(KESTRAVA_PCH_program_MACROS "")
set(KESTRAVA_PCH_test_MACROS QT_GUI_LIB QT_WIDGETS_LIB)
set(KESTRAVA_PCH_testnetwork_MACROS QT_GUI_LIB QT_WIDGETS_LIB QT_NETWORK_LIB)

# Test programs and the programs only tests run: line tables (for a backtrace) are
# all the debug information they need.
set(KESTRAVA_TEST_DEBUG_OPTIONS -g1)
function(kestrava_mark_test_program name)
    set_property(GLOBAL APPEND PROPERTY KESTRAVA_TEST_PROGRAMS ${name})
    target_compile_options(${name} PRIVATE ${KESTRAVA_TEST_DEBUG_OPTIONS})
endfunction()

# Whether target links wanted, itself or through what it links.
function(kestrava_links target wanted out)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue item)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(item IN_LIST seen OR NOT TARGET "${item}")
            continue()
        endif()
        list(APPEND seen ${item})
        if(item STREQUAL wanted)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        get_target_property(type ${item} TYPE)
        if(item STREQUAL target AND NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(libs ${item} LINK_LIBRARIES)
        else()
            get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
        endif()
        if(libs)
            list(APPEND queue ${libs})
        endif()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

function(kestrava_pch_kind target out)
    get_property(tests GLOBAL PROPERTY KESTRAVA_TEST_PROGRAMS)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(target IN_LIST tests)
        kestrava_links(${target} Qt5::Network network)
        if(network)
            set(${out} testnetwork PARENT_SCOPE)
        else()
            set(${out} test PARENT_SCOPE)
        endif()
    elseif(visibility STREQUAL "hidden")
        set(${out} lib PARENT_SCOPE)
    else()
        set(${out} program PARENT_SCOPE)
    endif()
endfunction()

function(kestrava_collect_targets dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kestrava_collect_targets("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kestrava_apply_precompiled_headers)
    if(NOT KESTRAVA_PRECOMPILED_HEADERS OR KESTRAVA_FUZZ)
        return()
    endif()
    set(source "${PROJECT_BINARY_DIR}/kestrava_pch.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// Holds the precompiled headers only.\n")
    foreach(kind IN LISTS KESTRAVA_PCH_KINDS)
        add_library(kestrava_pch_${kind} OBJECT "${source}")
        # Qt Core's macros (which every target with Qt has) and the other modules' folders
        # without their macros.
        target_link_libraries(kestrava_pch_${kind} PRIVATE Qt5::Core)
        foreach(module IN ITEMS Widgets Gui Network Test)
            get_target_property(folders Qt5::${module} INTERFACE_INCLUDE_DIRECTORIES)
            target_include_directories(kestrava_pch_${kind} SYSTEM PRIVATE ${folders})
        endforeach()
        target_compile_definitions(kestrava_pch_${kind} PRIVATE ${KESTRAVA_PCH_${kind}_MACROS})
        set(headers ${KESTRAVA_PCH_HEADERS})
        if(kind MATCHES "^test")
            set(headers ${KESTRAVA_PCH_TEST_HEADERS})
            kestrava_mark_test_program(kestrava_pch_${kind})
        endif()
        # C++ units only; the brackets of <header> spelled so they do not end the expression.
        list(TRANSFORM headers REPLACE ">" "$<ANGLE-R>")
        list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
        list(TRANSFORM headers APPEND ">")
        target_precompile_headers(kestrava_pch_${kind} PRIVATE ${headers})
        set_target_properties(kestrava_pch_${kind} PROPERTIES AUTOMOC OFF)
        if(kind STREQUAL "lib")
            set_target_properties(kestrava_pch_${kind} PROPERTIES
                CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
        endif()
        get_target_property(options_${kind} kestrava_pch_${kind} COMPILE_OPTIONS)
    endforeach()
    kestrava_collect_targets("${PROJECT_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(imported ${target} IMPORTED)
        if(imported OR target MATCHES "^kestrava_pch_"
                OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        # The headers hold Qt Widgets, which turns qApp into a QApplication: only a target
        # that links Widgets may see them.
        kestrava_links(${target} Qt5::Widgets widgets)
        if(NOT widgets)
            continue()
        endif()
        kestrava_pch_kind(${target} kind)
        get_target_property(options ${target} COMPILE_OPTIONS)
        if(options STREQUAL options_${kind})
            target_precompile_headers(${target} REUSE_FROM kestrava_pch_${kind})
            # Loading a precompiled header brings back the code generation options it
            # was built with (-ffp-contract among them): a unit with options of its own
            # parses the headers.
            get_target_property(sources ${target} SOURCES)
            foreach(source IN LISTS sources)
                get_property(own SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
                if(own)
                    set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
                endif()
            endforeach()
            # Loading the header costs seconds even for an empty unit, and the moc unit
            # of most targets is empty (their units include their own moc output).
            get_target_property(automoc ${target} AUTOMOC)
            if(automoc)
                get_target_property(binary ${target} BINARY_DIR)
                set_property(SOURCE "${binary}/${target}_autogen/mocs_compilation.cpp"
                    TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL kestrava_apply_precompiled_headers)
