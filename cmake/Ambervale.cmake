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

# ambervale_test_suite(<name> [LABEL <label>] [DEPS <targets>...])
# One GoogleTest executable of every .cpp in the calling folder, registered with ctest. The label is
# the kind of folder the suite sits in (tests/unit, tests/integration or tests/e2e), which says what
# its tests touch: unit tests start no child process and talk to no other process's socket,
# integration tests run real programs and fake peers, end-to-end tests the real Claude Code.
function(ambervale_test_suite name)
    cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
    if(NOT ARG_LABEL)
        get_filename_component(kind_dir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
        get_filename_component(ARG_LABEL ${kind_dir} NAME)
    endif()
    if(NOT ARG_LABEL MATCHES "^(unit|integration|e2e)$")
        message(FATAL_ERROR "${name}: a test suite lives in tests/unit, tests/integration or tests/e2e")
    endif()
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
