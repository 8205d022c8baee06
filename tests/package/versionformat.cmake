# cmake -P: the version made of each kind of `git describe` output is a Debian
# version that starts with a digit and sorts in the order the commits came.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/version.cmake)

set(failures "")
# describe | commits | hash | expected
foreach(case
        "3eb4444|45|3eb4444|1.0~45.g3eb4444"
        "3eb4444-dirty|45|3eb4444|1.0~45.g3eb4444+dirty"
        "f4fc14e|43|f4fc14e|1.0~43.gf4fc14e"
        "v1.0-0-g1a2b3c4|60|1a2b3c4|1.0"
        "1.0-0-g1a2b3c4-dirty|60|1a2b3c4|1.0+0.g1a2b3c4+dirty"
        "v1.0-5-g9f8e7d6|65|9f8e7d6|1.0+5.g9f8e7d6"
        "v1.1~rc1-2-g0a0b0c0|70|0a0b0c0|1.1~rc1+2.g0a0b0c0"
        "release-x-3-gabcdef0|71|abcdef0|1.0~71.gabcdef0")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 describe)
    list(GET fields 1 count)
    list(GET fields 2 hash)
    list(GET fields 3 expected)
    th5061e_version_from_describe(version "${describe}" "${count}" "${hash}" "1.0")
    if(NOT version STREQUAL expected)
        string(APPEND failures "\n  ${describe}: ${version}, expected ${expected}")
    endif()
    if(NOT version MATCHES "^[0-9][A-Za-z0-9.+~]*$")
        string(APPEND failures "\n  ${describe}: ${version} is no Debian version")
    endif()
endforeach()

find_program(DPKG dpkg)
if(DPKG)
    set(order 1.0~43.gf4fc14e 1.0~45.g3eb4444 1.0~45.g3eb4444+dirty 1.0 1.0+0.g1a2b3c4+dirty
        1.0+5.g9f8e7d6 1.1~rc1+2.g0a0b0c0)
    list(LENGTH order n)
    math(EXPR last "${n} - 2")
    foreach(i RANGE ${last})
        math(EXPR j "${i} + 1")
        list(GET order ${i} a)
        list(GET order ${j} b)
        execute_process(COMMAND ${DPKG} --compare-versions ${a} lt ${b} RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            string(APPEND failures "\n  ${a} does not sort before ${b}")
        endif()
    endforeach()
endif()

if(failures)
    message(FATAL_ERROR "version from git describe:${failures}")
endif()
message(STATUS "version from git describe: all cases as expected")
