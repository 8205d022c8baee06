# cmake -P, with UNIT set: systemd-analyze's offline exposure score of the
# service unit is 3.5 or lower, and it reads the unit without a complaint (a
# misspelt hardening line is only a warning there, and ignored by systemd).
# Skipped where systemd-analyze or its --offline is missing.
find_program(systemd_analyze systemd-analyze)
if(NOT systemd_analyze)
    message("skipped: systemd-analyze not installed (Debian: systemd)")
    return()
endif()
execute_process(
    COMMAND ${systemd_analyze} security --offline=yes --threshold=35 --no-pager ${UNIT}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 60)
if(err MATCHES "unrecognized option|Unknown command verb")
    message("skipped: this systemd-analyze has no security --offline: ${err}")
    return()
endif()
string(REGEX MATCH "Overall exposure level[^\n]*" score "${out}")
message("${score}")
if(NOT err STREQUAL "")
    message(FATAL_ERROR "systemd-analyze complains about ${UNIT}:\n${err}")
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "above 3.5 (exit ${result}); what counts:\n${out}")
endif()
