# A Release build made with the tree's warning options and warnings as errors fails on the
# fixture's one warning, and builds once the fixture leaves it out.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
foreach(planted ON OFF)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${SCRATCH}/${planted} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=Release -DBRINDLEX_WERROR=ON -DTREE=${SOURCE_DIR} -DPLANT_WARNING=${planted}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the fixture did not configure:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}/${planted}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(planted AND status EQUAL 0)
    message(FATAL_ERROR "a Release build with warnings as errors passed over a warning:\n${out}")
  elseif(planted AND NOT out MATCHES "-Werror=unused-variable")
    message(FATAL_ERROR "the Release build failed for another reason:\n${out}")
  elseif(NOT planted AND NOT status EQUAL 0)
    message(FATAL_ERROR "the fixture without the warning did not build:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
