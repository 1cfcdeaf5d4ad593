# make windows-dist: the release artefact for Windows, a zip that holds the two
# programs, the README as a text file and the example answers file.
set(TOLVANE_DIST_NAME tolvane-2-${PROJECT_VERSION}-windows-x86_64)
set(TOLVANE_DIST_DIR ${CMAKE_BINARY_DIR}/dist/${TOLVANE_DIST_NAME})
set(TOLVANE_DIST_ZIP ${CMAKE_BINARY_DIR}/${TOLVANE_DIST_NAME}.zip)
add_custom_command(
  OUTPUT ${TOLVANE_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLVANE_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tolvane-2> $<TARGET_FILE:plotgen> ${TOLVANE_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${TOLVANE_DIST_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/examples/answers.txt ${TOLVANE_DIST_DIR}/answers.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/dist ${CMAKE_COMMAND} -E tar cf ${TOLVANE_DIST_ZIP} --format=zip ${TOLVANE_DIST_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS tolvane-2 plotgen ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/answers.txt
  COMMENT "Packing ${TOLVANE_DIST_NAME}.zip"
  VERBATIM)
add_custom_target(windows-dist DEPENDS ${TOLVANE_DIST_ZIP})
