#pragma once
#include <cstdint>

#include "link/port.h"

// The firmware update (-u): the carried image is written to a file in the
// current directory, the adapter is sent into its bootloader over its normal
// port only once that file is whole, and the programmer avrdude, found in the current directory with
// its files, writes it into the adapter through the bootloader port.

inline constexpr char FIRMWARE_FILE_NAME[] = "orvelan32u4.hex";

// The longest bootloader port name taken: the programmer's command line,
// 84 fixed characters plus the name, must fit 256 bytes with its NUL.
inline constexpr std::uint32_t BOOT_PORT_MAX_LENGTH = 171;

// The whole task. Returns 1 when avrdude reported success, else 0; every
// message goes to standard output.
int update_firmware(serial_port* port, const char* boot_port, int timeout_seconds);

// Creates or empties FIRMWARE_FILE_NAME and writes the whole carried block,
// text and NUL; true only when all of it reached the file, else errno says
// why.
bool write_firmware_file();

// Removes FIRMWARE_FILE_NAME; the caller ignores the result.
int delete_firmware_file();

// The steps of update_firmware, for the tests.

// False for a build configured without ORVELAN_FIRMWARE_HEX: it carries no
// image, and the update refuses to run before it sends or looks for anything.
bool firmware_image_carried();

// The name of the first missing component, or nullptr when all are present.
const char* missing_update_component();

// Runs the programmer on the image file write_firmware_file wrote, for
// `boot_port` (each argument separate, "-P" and the name as one), deletes
// the file and reports: "Firmware update succeeded." or "Firmware update
// failed.". A name longer than BOOT_PORT_MAX_LENGTH fails before anything is
// run. Returns 1 on success, else 0.
int flash_firmware_image(const char* boot_port);
