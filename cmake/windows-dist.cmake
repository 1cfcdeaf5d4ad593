# make windows-dist: the release artefact for Windows, a zip that holds the two
# programs, stripped of their debugging sections, a README for Windows users and an
# answers file that works with the sample files plotgen writes (both with CR LF).
set(TOLVANE_DIST_NAME tolvane-2-${PROJECT_VERSION}-windows-x86_64)
set(TOLVANE_DIST_DIR ${CMAKE_BINARY_DIR}/dist/${TOLVANE_DIST_NAME})
set(TOLVANE_DIST_ZIP ${CMAKE_BINARY_DIR}/${TOLVANE_DIST_NAME}.zip)
set(TOLVANE_DIST_TEXT ${PROJECT_SOURCE_DIR}/packaging/windows)
add_custom_command(
  OUTPUT ${TOLVANE_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLVANE_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_DIST_DIR}
  COMMAND ${CMAKE_STRIP} -o ${TOLVANE_DIST_DIR}/tolvane-2.exe $<TARGET_FILE:tolvane-2>
  COMMAND ${CMAKE_STRIP} -o ${TOLVANE_DIST_DIR}/plotgen.exe $<TARGET_FILE:plotgen>
  COMMAND ${CMAKE_COMMAND} -DIN=${TOLVANE_DIST_TEXT}/README.txt -DOUT=${TOLVANE_DIST_DIR}/README.txt
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -DIN=${TOLVANE_DIST_TEXT}/answers.txt -DOUT=${TOLVANE_DIST_DIR}/answers.txt
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/dist ${CMAKE_COMMAND} -E tar cf ${TOLVANE_DIST_ZIP} --format=zip ${TOLVANE_DIST_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS tolvane-2 plotgen ${TOLVANE_DIST_TEXT}/README.txt ${TOLVANE_DIST_TEXT}/answers.txt
          ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
  COMMENT "Packing ${TOLVANE_DIST_NAME}.zip"
  VERBATIM)
add_custom_target(windows-dist DEPENDS ${TOLVANE_DIST_ZIP})
