# Shared target helpers. Each subsystem folder holds a CMakeLists.txt that calls one of these;
# sources are picked up by glob so that adding a file needs no edit here.

function(ambervale_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wno-missing-field-initializers)
    if(AMBERVALE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# ambervale_core_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# A static library of every .cpp in the calling folder; include root is src/. DEPS are what its
# headers expose (our own libraries, nlohmann_json); PRIVATE_DEPS are used by its sources alone.
function(ambervale_core_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(srcs)
        add_library(${name} STATIC ${srcs})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
        ambervale_warnings(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# ambervale_test_label(<suite> <variable>): the variable's label, or else the kind of folder the
# calling suite sits in (unit, integration or e2e); anything else stops the configure step.
macro(ambervale_test_label suite variable)
    if(NOT ${variable})
        get_filename_component(kind_dir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
        get_filename_component(${variable} ${kind_dir} NAME)
    endif()
    if(NOT ${variable} MATCHES "^(unit|integration|e2e)$")
        message(FATAL_ERROR "${suite}: a test suite lives in tests/unit, tests/integration or tests/e2e")
    endif()
endmacro()

# ambervale_test_suite(<name> [LABEL <label>] [DEPS <targets>...])
# One GoogleTest executable of every .cpp in the calling folder, registered with ctest. The label is
# the kind of folder the suite sits in (tests/unit, tests/integration or tests/e2e), which says what
# its tests touch: unit tests start no child process and talk to no other process's socket,
# integration tests run real programs and fake peers, end-to-end tests the real Claude Code.
function(ambervale_test_suite name)
    cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
    ambervale_test_label(${name} ARG_LABEL)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ambervale_test_support GTest::gmock GTest::gtest
                                          GTest::gtest_main)
    ambervale_warnings(${name})
    # Live Claude Code sessions are slow to start and answer on a loaded machine: end-to-end tests run
    # one at a time, after the rest, so their time limits measure them and not the other tests.
    set(extra_properties)
    if(ARG_LABEL STREQUAL "e2e")
        set(extra_properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${ARG_LABEL} ${extra_properties}
        DISCOVERY_TIMEOUT 60)
endfunction()

# ambervale_qt_test_suite(<name> [LABEL <label>] [SOURCES <files>...] [DEPS <targets>...] [NO_APP]
#                         [NO_QT_MAIN] [NO_OFFSCREEN] [ONE_TEST <test> [WRAPPER <command>...] [TIMEOUT <s>]])
# One GoogleTest executable of Qt tests, of every .cpp in the calling folder unless SOURCES names the
# files, with moc. It runs on the offscreen platform (NO_OFFSCREEN: on the display the test starts)
# inside the Qt application object QtTestMain makes (NO_QT_MAIN: the suite has its own main), and
# links the application with its test doubles (NO_APP: only DEPS and the shared support). The label
# is the kind of folder, as for ambervale_test_suite. Each test is registered on its own; ONE_TEST
# registers the whole suite as one ctest test of that name instead (one process, so what it starts
# once serves every test), run under WRAPPER (dbus-run-session --, for a private bus) when given.
function(ambervale_qt_test_suite name)
    cmake_parse_arguments(ARG "NO_APP;NO_QT_MAIN;NO_OFFSCREEN" "LABEL;ONE_TEST;TIMEOUT" "SOURCES;DEPS;WRAPPER"
                          ${ARGN})
    ambervale_test_label(${name} ARG_LABEL)
    set(srcs ${ARG_SOURCES})
    if(NOT srcs)
        file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_executable(${name} ${srcs})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(NOT ARG_NO_APP)
        target_link_libraries(${name} PRIVATE ambervale_test_support_app)
    endif()
    if(NOT ARG_NO_QT_MAIN)
        target_link_libraries(${name} PRIVATE ambervale_qt_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ambervale_test_support Qt6::Test GTest::gmock GTest::gtest)
    ambervale_warnings(${name})
    set(environment)
    if(NOT ARG_NO_OFFSCREEN)
        set(environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    set(extra_properties)
    if(ARG_LABEL STREQUAL "e2e")
        set(extra_properties RUN_SERIAL TRUE)
    endif()
    if(ARG_ONE_TEST)
        add_test(NAME ${ARG_ONE_TEST} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
        if(NOT ARG_TIMEOUT)
            set(ARG_TIMEOUT 120)
        endif()
        set_tests_properties(${ARG_ONE_TEST} PROPERTIES LABELS ${ARG_LABEL} ${environment} TIMEOUT ${ARG_TIMEOUT}
                                                        ${extra_properties})
    else()
        gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} ${environment} ${extra_properties}
                             DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
