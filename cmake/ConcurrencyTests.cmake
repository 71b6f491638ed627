# Test programs whose tests run threads: their tests carry the label
# "concurrency", and the target orni_concurrency_tests builds them all, which is
# what the ThreadSanitizer build (the "tsan" preset) builds and runs.
#
#   orni_concurrency_tests(recorder_tests ENVIRONMENT "TZ=Asia/Vladivostok")
#
# Extra arguments are test properties. The label is given only here: a test
# labelled elsewhere would not be built for ThreadSanitizer and would drop out
# of its run unnoticed, so orni_check_concurrency_labels fails the configure then.
add_custom_target(orni_concurrency_tests)

function(orni_concurrency_tests target)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency ${ARGN})
    add_dependencies(orni_concurrency_tests ${target})
endfunction()

function(orni_check_concurrency_labels)
    foreach(dir ${ARGN})
        file(GLOB_RECURSE lists "${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt")
        foreach(list ${lists})
            file(STRINGS "${list}" labelled REGEX "LABELS[ \t]+\"?concurrency")
            if(labelled)
                message(FATAL_ERROR "${list} labels tests \"concurrency\" itself; use orni_concurrency_tests(<target>) "
                                    "(cmake/ConcurrencyTests.cmake) so that the ThreadSanitizer build builds them")
            endif()
        endforeach()
    endforeach()
endfunction()
