# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of each package,
# before it is built. The .deb gets what Debian's policy asks of a package:
# manual pages compressed, the licence as /usr/share/doc/<package>/copyright,
# and a changelog.gz. The other packages keep the files as installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${staged}/share/doc/${CPACK_PACKAGE_NAME}")

# -n: no name or time stamp inside, so the same files give the same bytes.
function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endfunction()

file(GLOB pages "${staged}/share/man/man*/*.[1-9]")
foreach(page ${pages})
  gzip_in_place("${page}")
endforeach()

# The licence in Debian's machine-readable form: the text as a paragraph,
# each line indented, empty lines written as " .".
file(STRINGS "${doc}/LICENSE" licence_lines)
set(licence_text "")
set(holders "")
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holders "${CMAKE_MATCH_1}")
  endif()
  if(line STREQUAL "")
    string(APPEND licence_text " .\n")
  else()
    string(APPEND licence_text " ${line}\n")
  endif()
endforeach()
if(holders STREQUAL "")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holders>\"")
endif()
file(WRITE "${doc}/copyright" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holders}
License: Expat
${licence_text}")
file(REMOVE "${doc}/LICENSE")

# The release's entry, dated now or at SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP released "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog" "\
${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${released}
")
gzip_in_place("${doc}/changelog")
