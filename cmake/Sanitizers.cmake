# Builds that look for memory and undefined-behaviour faults (tools/sanitize.sh and tools/fuzz.sh make
# them in build folders of their own, beside the normal build).
#   AMBERVALE_SANITIZE  everything with AddressSanitizer and UndefinedBehaviorSanitizer; any report
#                       ends the program, so a test that meets one fails.
#   AMBERVALE_TSAN      everything with ThreadSanitizer (tools/tsan.sh): a data race or a lock-order
#                       inversion ends the program, so the test that meets one fails.
#   AMBERVALE_FUZZ      the fuzz harnesses of fuzz/ (clang only): libFuzzer with the same sanitizers,
#                       every library instrumented for coverage.
option(AMBERVALE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(AMBERVALE_TSAN "Build with ThreadSanitizer" OFF)
option(AMBERVALE_FUZZ "Build the libFuzzer harnesses (clang), with AddressSanitizer and UBSan" OFF)
if(AMBERVALE_TSAN AND (AMBERVALE_SANITIZE OR AMBERVALE_FUZZ))
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: build it in a folder of its own")
endif()

set(ambervale_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
if(AMBERVALE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "AMBERVALE_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
    endif()
    add_compile_options(${ambervale_sanitizers} -fsanitize=fuzzer-no-link)
    add_link_options(-fsanitize=address,undefined)
elseif(AMBERVALE_SANITIZE)
    add_compile_options(${ambervale_sanitizers})
    add_link_options(-fsanitize=address,undefined)
elseif(AMBERVALE_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
