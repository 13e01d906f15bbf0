# Installs the page test dependencies (npm ci) into DEPS. A failure (no registry at hand) does not
# break the build: it is reported here, the stamp is not written, the next build tries again, and
# the page tests fail with a message that says so.
file(MAKE_DIRECTORY ${DEPS})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${DEPS})
execute_process(
  COMMAND ${NPM} ci --prefix ${DEPS} --no-audit --no-fund --ignore-scripts
  RESULT_VARIABLE rc)
if(rc EQUAL 0)
  file(TOUCH ${DEPS}/installed.stamp)
else()
  file(REMOVE ${DEPS}/installed.stamp)
  message(WARNING "npm ci for the page tests failed (${rc}); the page tests cannot run until it succeeds.")
endif()
