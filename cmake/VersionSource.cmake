# Writes the version source (cmake -DSOURCE_DIR= -DVERSION= -DOUT= -P ...): the
# project's version and, built from a git checkout, its description. The file
# is rewritten only when the text changes, so that nothing else rebuilds.
execute_process(COMMAND git -C ${SOURCE_DIR} describe --always --dirty --tags
  OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
set(DORBO_VERSION_TEXT ${VERSION})
if(NOT failed AND describe)
  string(APPEND DORBO_VERSION_TEXT " (git ${describe})")
endif()
string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 DORBO_VERSION_MAJOR)
list(GET parts 1 DORBO_VERSION_MINOR)
list(GET parts 2 DORBO_VERSION_PATCH)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.cpp.in ${OUT} @ONLY)
