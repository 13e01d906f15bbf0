# The include check passes over a copy of the tree's src/ and fails, naming the file, once a
# library file includes a header of a library it does not link through a relative path.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
file(COPY ${SOURCE_DIR}/src DESTINATION ${SCRATCH})
set(check ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH} -DGRAPH=${GRAPH} -P ${SOURCE_DIR}/cmake/check_includes.cmake)

execute_process(COMMAND ${check} RESULT_VARIABLE clean_status OUTPUT_VARIABLE clean_out ERROR_VARIABLE clean_out)
if(NOT clean_status EQUAL 0)
  message(FATAL_ERROR "the check refused the unchanged tree:\n${clean_out}")
endif()

file(WRITE ${SCRATCH}/src/lib/dictation/planted.cpp "#include \"../../platform/linux/gtk_shell.h\"\n")
execute_process(COMMAND ${check} RESULT_VARIABLE planted_status OUTPUT_VARIABLE planted_out ERROR_VARIABLE planted_out)
file(REMOVE_RECURSE ${SCRATCH})
if(planted_status EQUAL 0)
  message(FATAL_ERROR "the check passed a relative include of src/platform/linux from src/lib/dictation")
endif()
if(NOT planted_out MATCHES "src/lib/dictation/planted.cpp \\(brindlex_dictation\\) includes src/platform/linux/gtk_shell.h")
  message(FATAL_ERROR "the check failed without naming the planted include:\n${planted_out}")
endif()
