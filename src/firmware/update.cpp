#include "firmware/update.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "firmware/image.h"
#include "firmware/process.h"
#include "firmware/workdir.h"
#include "link/protocol.h"
#include "link/transfer.h"
#include "system/interrupt.h"

namespace {

// The adapter needs a moment to leave its command interpreter and show its
// bootloader port before the programmer opens it.
constexpr unsigned BOOTLOADER_START_SECONDS = 2;

// Sends "j" and CR; nothing comes back. Prints the failure message itself.
bool send_bootloader_line(serial_port* port, std::int32_t* budget) {
    char line[COMMAND_LINE_SIZE];
    std::snprintf(line, sizeof line, FORMAT_BOOTLOADER_COMMAND, LINE_TERMINATOR);
    const io_result result = write_line(port, line, budget);
    if (result == IO_OK) return true;
    std::puts(result == IO_TIMED_OUT ? "Firmware update timed out." : "Firmware update failed.");
    return false;
}

// Said instead of flashing anything: without an image there is nothing that
// could make the adapter work again once it sits in its bootloader.
void print_no_image_notice() {
    std::puts("This build of the tool carries no adapter firmware, so it cannot update the adapter.");
    std::puts("Build one that does from the firmware file: cmake --preset default "
              "-DORVELAN_FIRMWARE_HEX=/path/to/firmware.hex && cmake --build --preset default");
}

// Follows "Some update components are missing.": where the tool looked and
// which of the files it did not find there.
void print_missing_components() {
    char directory[WORKDIR_MAX];
    if (current_directory(directory, sizeof directory)) {
        std::printf("Looked in the current directory, %s, for:\n", directory);
    } else {
        std::puts("Looked in the current directory for:");
    }
    for (const char* const* name = UPDATE_COMPONENTS; *name != nullptr; ++name) {
        std::printf("  %-13s %s\n", *name, file_exists(*name) ? "found" : "missing");
    }
    std::puts("Put the missing files there, or run the tool from the directory that holds them.");
}

// Writes the image file before the adapter is sent anywhere; when that
// fails, says why and what to do, and the adapter stays as it is.
bool prepare_firmware_file() {
    if (write_firmware_file()) return true;
    const int error = errno;
    std::puts("Could not copy firmware.");
    std::printf("%s: %s. The update writes it in the current directory, beside avrdude: free some space there "
                "or make the folder writable, or run the tool from another folder that holds avrdude and its "
                "files.\n",
                FIRMWARE_FILE_NAME, std::strerror(error));
    return false;
}

}  // namespace

bool firmware_image_carried() { return FIRMWARE_IMAGE_SIZE > 0; }

const char* missing_update_component() {
    for (const char* const* name = UPDATE_COMPONENTS; *name != nullptr; ++name) {
        if (!file_exists(*name)) return *name;
    }
    return nullptr;
}

bool write_firmware_file() {
    std::FILE* file = std::fopen(FIRMWARE_FILE_NAME, "wb");
    if (file == nullptr) return false;
    const std::size_t written = std::fwrite(FIRMWARE_IMAGE, 1, FIRMWARE_IMAGE_SIZE, file);
    // The last buffered bytes reach the file only in fclose; a failure there
    // leaves a truncated image that must not be handed to the programmer.
    // The first failure's reason is the one kept.
    const bool whole = written == FIRMWARE_IMAGE_SIZE && std::fflush(file) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!whole) errno = error;
    return closed && whole;
}

int delete_firmware_file() { return delete_file(FIRMWARE_FILE_NAME) ? 0 : -1; }

int flash_firmware_image(const char* boot_port) {
    if (std::strlen(boot_port) > BOOT_PORT_MAX_LENGTH) {
        delete_firmware_file();
        std::puts("Firmware update failed.");
        return 0;
    }
    char port_argument[BOOT_PORT_MAX_LENGTH + 3];
    std::snprintf(port_argument, sizeof port_argument, "-P%s", boot_port);
    const char* const argv[] = {"avrdude", "-Cavrdude.conf", "-v", "-pm32u4", "-cavr109",
                                port_argument, "-b57600", "-D", "-Uflash:w:orvelan32u4.hex:i",
                                nullptr};
    // Our lines first, then whatever the programmer prints.
    std::fflush(stdout);
    const int status = run_program(PROGRAMMER_PATH, argv);
    delete_firmware_file();
    if (status != 0) {
        std::puts("Firmware update failed.");
        return 0;
    }
    std::puts("Firmware update succeeded.");
    return 1;
}

int update_firmware(serial_port* port, const char* boot_port, int timeout_seconds) {
    if (!firmware_image_carried()) {
        print_no_image_notice();
        return 0;
    }
    std::int32_t budget = idle_budget(timeout_seconds);
    // Refused before anything is sent, so the adapter is never left waiting in
    // its bootloader for a programmer that cannot be started.
    if (std::strlen(boot_port) > BOOT_PORT_MAX_LENGTH) {
        std::printf("Bootloader port name is too long (at most %u characters).\n",
                    static_cast<unsigned>(BOOT_PORT_MAX_LENGTH));
        return 0;
    }
    if (missing_update_component() != nullptr) {
        std::puts("Some update components are missing.");
        print_missing_components();
        return 0;
    }
    if (!prepare_firmware_file()) return 0;
    std::puts("Update started.");
    if (!send_bootloader_line(port, &budget)) {
        delete_firmware_file();
        return 0;
    }
    std::fflush(stdout);
    sleep_seconds(BOOTLOADER_START_SECONDS);
    // The interrupt handler keeps the process alive through the wait, so a
    // Ctrl-C there must still keep the programmer from starting.
    if (interrupt_count() > 0) {
        delete_firmware_file();
        std::puts("Firmware update interrupted; the adapter's firmware is unchanged.");
        return 0;
    }
    return flash_firmware_image(boot_port);
}
