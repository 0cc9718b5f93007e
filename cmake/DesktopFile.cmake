# cmake -DIN=template -DOUT=file -DMIME_LIST=list -DVARS=file -P DesktopFile.cmake
# Fills a desktop template: @QV_MIME_TYPES@ (the types of MIME_LIST, each followed by ";"),
# @QV_MIME_XML@ (one <mediatype> line each), @QV_MIME_LINES@ (one a line) and the variables that
# the CMake script VARS sets (the application id, version, release date …).
include(${VARS})
file(STRINGS ${MIME_LIST} types)
set(QV_MIME_TYPES "")
set(QV_MIME_XML "")
set(QV_MIME_LINES "")
foreach(type ${types})
  string(APPEND QV_MIME_TYPES "${type};")
  string(APPEND QV_MIME_XML "    <mediatype>${type}</mediatype>\n")
  string(APPEND QV_MIME_LINES "${type}\n")
endforeach()
string(STRIP "${QV_MIME_XML}" QV_MIME_XML)
set(QV_MIME_XML "    ${QV_MIME_XML}")
string(STRIP "${QV_MIME_LINES}" QV_MIME_LINES)
configure_file(${IN} ${OUT} @ONLY)
