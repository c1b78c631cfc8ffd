# A manual page from a program's --help and --version (help2man), so that the
# two never disagree: cmake -DHELP2MAN= -DPROGRAM= -DNAME= -DINCLUDE= -DVERSION= -DBUILD_DIR= -DOUT= -P Manual.cmake
# The program's default firmware in the build tree becomes the installed one.
# The page's foot names the version alone (the git description is --version's).
execute_process(COMMAND ${HELP2MAN} --no-info --name=${NAME} --include=${INCLUDE} --version-string=${VERSION} ${PROGRAM}
  OUTPUT_VARIABLE page RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man ${PROGRAM} failed")
endif()
string(REPLACE "-" "\\-" built "${BUILD_DIR}/firmware/dorbo-base.elf")
string(REPLACE "${built}" "PREFIX/share/dorbo/dorbo\\-base.elf" page "${page}")
string(FIND "${page}" "${BUILD_DIR}" named)
if(NOT named EQUAL -1)
  message(FATAL_ERROR "${OUT} would name the build tree ${BUILD_DIR}")
endif()
file(WRITE ${OUT}.new "${page}")
file(RENAME ${OUT}.new ${OUT})
