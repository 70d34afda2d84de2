# The install's record and its uninstaller. Included after every other install rule, as the
# record must be the last install step.

# Last of all install steps: stale files of an earlier install go, and the files of this
# one are recorded for share/falling-sand/uninstall.sh. A package leaves both to dpkg.
set(SAND_RECORD installed-files)
set(RECORD ${SAND_RECORD})
file(RELATIVE_PATH DATA_TO_PREFIX /p/${SAND_DATA_DIR} /p)
string(JOIN " " OWN_DIRS ${SAND_DATA_DIR}/shaders ${SAND_DATA_DIR} ${SAND_PROGRAM_DIR} ${SAND_PRIVATE_LIB_DIR} ${SAND_DOC_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.sh.in ${CMAKE_BINARY_DIR}/launchers/uninstall.sh @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/launchers/uninstall.sh DESTINATION ${SAND_DATA_DIR} COMPONENT record)
install(CODE "set(SAND_DATA_DIR \"${SAND_DATA_DIR}\")\nset(SAND_RECORD \"${SAND_DATA_DIR}/${SAND_RECORD}\")"
  COMPONENT record)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_record.cmake COMPONENT record)

