# The firmware image carried for -u, generated at build time. The generator
# checks every record (format, byte count, checksum, type) and that the
# end-of-file record comes last; a broken file fails the build rather than
# ending up in an adapter.
#
# Each image is a library of its own and every program links exactly one:
#   orvelan_image              ORVELAN_FIRMWARE_HEX; without it the build
#                              carries no image and -u refuses to run
#   orvelan_image_placeholder  firmware/placeholder.hex, for the tests that
#                              drive the whole update path
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(ORVELAN_PLACEHOLDER_HEX "${CMAKE_SOURCE_DIR}/firmware/placeholder.hex")

function(orvelan_firmware_image name hex output)
  set(cpp "${CMAKE_BINARY_DIR}/generated/${output}")
  if(hex)
    set(input "${hex}")
    set(depends "${hex}")
    set(comment "Checking and embedding firmware image ${hex}")
  else()
    set(input "--none")
    set(depends "")
    set(comment "Embedding no firmware image")
  endif()
  add_custom_command(
    OUTPUT "${cpp}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/embed_firmware_image.py"
            "${input}" "${cpp}"
    DEPENDS ${depends} "${CMAKE_SOURCE_DIR}/scripts/embed_firmware_image.py"
    COMMENT "${comment}"
    VERBATIM)
  # Objects, not an archive: they join the program whatever the link order.
  add_library(${name} OBJECT "${cpp}")
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
endfunction()

orvelan_firmware_image(orvelan_image "${ORVELAN_FIRMWARE_HEX}" firmware_image.cpp)
orvelan_firmware_image(orvelan_image_placeholder "${ORVELAN_PLACEHOLDER_HEX}" placeholder_image.cpp)
set_target_properties(orvelan_image_placeholder PROPERTIES EXCLUDE_FROM_ALL ON)

if(NOT ORVELAN_FIRMWARE_HEX)
  message(STATUS "Firmware image: none; -u refuses to run (set ORVELAN_FIRMWARE_HEX to the adapter firmware)")
elseif(ORVELAN_FIRMWARE_HEX STREQUAL ORVELAN_PLACEHOLDER_HEX)
  message(STATUS "Firmware image: the placeholder, which keeps an adapter in its bootloader")
else()
  message(STATUS "Firmware image: ${ORVELAN_FIRMWARE_HEX}")
endif()
