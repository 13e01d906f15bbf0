# cmake -DSOURCE_DIR=<tree> -P check_layers.cmake: fails when a file of src/lib includes a header
# of src/platform/linux or of the program layer (src/app). The module libraries build and link
# without either; only src/app and src/main.cpp put the Linux program together.
file(GLOB_RECURSE library_files ${SOURCE_DIR}/src/lib/*.h ${SOURCE_DIR}/src/lib/*.cpp)
set(offenders "")
foreach(file ${library_files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](platform/linux/|app/)")
  if(lines)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    list(APPEND offenders "${name}: ${lines}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "src/lib may include only the platform interfaces (src/platform/*.h):\n  ${listed}")
endif()
