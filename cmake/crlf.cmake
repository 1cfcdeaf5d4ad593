# cmake -DIN=FILE -DOUT=FILE -DVERSION=X.Y.Z -P crlf.cmake: a text file as Windows
# tools expect it, every line ended by CR LF, with @PROJECT_VERSION@ filled in. The
# source keeps LF line ends, whatever git does with them.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
