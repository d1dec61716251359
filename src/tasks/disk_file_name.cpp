/*
 * Checks drive file names and derives host file names from them. The part before the first comma
 * is the name; a letter after the comma picks SEQ or USR, anything else PRG. The host name
 * converts each byte from PETSCII, puts an underscore in place of control characters and those a
 * host file name cannot hold, and adds the type's extension.
 */
#include "tasks/disk_file_name.h"

#include <cstdint>
#include <cstring>

#include "listing/petscii.h"

namespace {

// The name ends at the first comma; what follows is for the drive.
std::size_t name_length(const char* name) { return std::strcspn(name, ","); }

bool forbidden_in_file_name(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

}  // namespace

disk_name_check check_disk_name(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0) return DISK_NAME_EMPTY;
    if (length > DISK_NAME_MAX) return DISK_NAME_TOO_LONG;
    // Quotes and line ends are refused anywhere in the text, the part after the comma included.
    if (std::strpbrk(name, "\"\r\n") != nullptr) return DISK_NAME_UNSENDABLE;
    return DISK_NAME_OK;
}

bool disk_name_is_pattern(const char* name) {
    const std::size_t length = name_length(name);
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] == '*' || name[i] == '?') return true;
    }
    return false;
}

disk_file_type disk_name_type(const char* name) {
    const char* comma = std::strchr(name, ',');
    if (comma == nullptr) return DISK_FILE_PRG;
    // When the comma ends the text, comma[1] is the terminator and the type is PRG.
    switch (comma[1]) {
    case 'S':
    case 's': return DISK_FILE_SEQ;
    case 'U':
    case 'u': return DISK_FILE_USR;
    default: return DISK_FILE_PRG;
    }
}

void default_host_name(const char* name, char* out) {
    std::size_t length = name_length(name);
    // Capped here, so out needs DISK_NAME_MAX bytes plus four for the extension and one for the
    // terminator.
    if (length > DISK_NAME_MAX) length = DISK_NAME_MAX;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = petscii_to_ascii(static_cast<std::uint8_t>(name[i]));
        out[i] = forbidden_in_file_name(c) ? '_' : c;
    }
    static const char* const EXTENSIONS[] = {".prg", ".seq", ".usr"};
    // The type's value indexes the array, so the array's order must follow the type's values.
    const char* extension = EXTENSIONS[disk_name_type(name)];
    std::memcpy(out + length, extension, std::strlen(extension) + 1);
}
