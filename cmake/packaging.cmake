# What `cmake --install` puts where, and the packages CPack makes of it:
# a .deb and a .tar.gz on Linux, a .zip for Windows (`make package`).
include(GNUInstallDirs)

set(ORVELAN_CONTACT "The Orvelan developers <developers@orvelan.example>")

if(WIN32)
  # One flat folder: the tool beside its documents, where avrdude's files go
  # too, since the update runs them from the current directory.
  install(TARGETS orvelan RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES packaging/AVRDUDE.txt DESTINATION .)
else()
  install(TARGETS orvelan RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  set(man_pages orvelan.1)
  if(TARGET orvelan-sim)
    install(TARGETS orvelan-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    list(APPEND man_pages orvelan-sim.1)
  endif()
  # The pages carry the release number from project().
  foreach(page ${man_pages})
    configure_file("man/${page}.in" "${CMAKE_BINARY_DIR}/man/${page}" @ONLY)
    install(FILES "${CMAKE_BINARY_DIR}/man/${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endforeach()
  install(FILES README.md LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  # bash-completion loads completions/<command> on first use, from
  # /usr/share and from every XDG_DATA_DIRS entry (/usr/local/share).
  install(FILES completion/orvelan.bash
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME orvelan)
endif()

set(CPACK_PACKAGE_NAME orvelan)
set(CPACK_PACKAGE_VENDOR "The Orvelan developers")
set(CPACK_PACKAGE_CONTACT "${ORVELAN_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://orvelan.example")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tool for the Orvelan adapter and 1541-family disk drives")
# The .deb's extended description; CPack indents it and marks the empty line.
set(CPACK_PACKAGE_DESCRIPTION "\
orvelan drives the Orvelan adapter, a USB board on the Commodore serial bus
that shows itself as a serial port. One run does one task on a 1541-family
drive: a disk command, format, status, a directory listing as a C64 shows it,
a whole-disk copy into a D64 image, or an update of the adapter's firmware
through avrdude.

orvelan-sim is a stand-in adapter on a pseudo-terminal, for trying the tool
without the hardware.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${CMAKE_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

# The .deb: dependencies from the programs' shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVELAN_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "avrdude, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Compressed manual pages, copyright and changelog.gz, in the .deb only.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/deb-files.cmake")

include(CPack)
