# Adds the batched sources' entries to the build's compile_commands.json, replacing it
# whole (a reader never sees half of it), then marks the step done.
# Usage: cmake -DCOMMANDS=FILE -DSTAMP=FILE -P batched-compile-commands.cmake
find_program(AWK awk REQUIRED)
execute_process(COMMAND "${AWK}" -f "${CMAKE_CURRENT_LIST_DIR}/batched-compile-commands.awk" "${COMMANDS}" "${COMMANDS}"
    OUTPUT_FILE "${COMMANDS}.new" RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${COMMANDS}.new")
    message(FATAL_ERROR "The batched sources' compile commands could not be added to ${COMMANDS}")
endif()
file(RENAME "${COMMANDS}.new" "${COMMANDS}")
file(TOUCH "${STAMP}")
