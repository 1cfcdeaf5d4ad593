# The receptor files of one line of 50 MiB that the long-line tests read: cmake
# -DRECEPTORS=<receptor file of one receptor> -DFOLDER=<folder> -P long_lines.cmake
math(EXPR size "50 * 1024 * 1024")
file(STRINGS ${RECEPTORS} receptor LIMIT_COUNT 1)
string(REGEX REPLACE "\r$" "" receptor "${receptor}")
string(REPEAT " " ${size} blanks)
file(WRITE ${FOLDER}/blanks.txt "${receptor}${blanks}\r\n")
string(REPEAT "x" ${size} letters)
file(WRITE ${FOLDER}/letters.txt "${letters}")
file(WRITE ${FOLDER}/easting.txt "A ${letters} 4180006.04\n")
