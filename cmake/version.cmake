# TH5061E_VERSION: the version every program prints, the about box shows and
# the Debian package carries, taken from git at configure time.
#   a tag v1.2 on HEAD          1.2
#   5 commits after v1.2        1.2+5.g1a2b3c4
#   no tag, 43 commits          1.0~43.g1a2b3c4  (PROJECT_VERSION, before it)
#   uncommitted changes         ... +dirty (on the tag: 1.2+0.g1a2b3c4+dirty)
#   no git                      PROJECT_VERSION
# Debian versions must start with a digit and sort as they grow: "~" sorts
# before the release it leads to, "+" after it.

# describe: `git describe --tags --long --always --dirty`; count and hash: of
# HEAD, for a tree whose tags do not read as versions.
function(th5061e_version_from_describe out describe count hash base)
    set(dirty "")
    if(describe MATCHES "-dirty$")
        set(dirty "+dirty")
        string(REGEX REPLACE "-dirty$" "" describe "${describe}")
    endif()
    # --long always gives TAG-N-gHASH once there is a tag, so a bare hash
    # that starts with a digit is never taken for one.
    if(describe MATCHES "^v?([0-9][0-9A-Za-z.+~]*)-([0-9]+)-g([0-9a-f]+)$")
        # A changed tree on the tag itself keeps its commit count, 0, so that
        # it still sorts before the next commit.
        if(CMAKE_MATCH_2 EQUAL 0 AND dirty STREQUAL "")
            set(version "${CMAKE_MATCH_1}")
        else()
            set(version "${CMAKE_MATCH_1}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}${dirty}")
        endif()
    elseif(describe MATCHES "^[0-9a-f]+$")
        set(version "${base}~${count}.g${describe}${dirty}")
    else()
        set(version "${base}~${count}.g${hash}${dirty}")
    endif()
    set(${out} ${version} PARENT_SCOPE)
endfunction()

# Run as a script (the version test), only the function above is wanted.
if(CMAKE_SCRIPT_MODE_FILE)
    return()
endif()

set(TH5061E_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --always --dirty
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _th_describe OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _th_describe_result ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _th_count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _th_hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_th_describe_result EQUAL 0 AND NOT _th_describe STREQUAL "" AND
            NOT _th_count STREQUAL "" AND NOT _th_hash STREQUAL "")
        th5061e_version_from_describe(TH5061E_VERSION "${_th_describe}" "${_th_count}"
            "${_th_hash}" "${PROJECT_VERSION}")
    endif()
    unset(_th_describe)
    unset(_th_describe_result)
    unset(_th_count)
    unset(_th_hash)
    # A commit or a checkout configures again, so the version follows HEAD
    # (the reflog grows with each).
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _th_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(_th_file HEAD logs/HEAD)
        if(_th_git_dir AND EXISTS ${_th_git_dir}/${_th_file})
            set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                ${_th_git_dir}/${_th_file})
        endif()
    endforeach()
    unset(_th_git_dir)
    unset(_th_file)
endif()
message(STATUS "th5061e version: ${TH5061E_VERSION}")
