#pragma once
#include <cstdint>
#include <cstdio>

#include "link/port.h"

// What a person needs to fix a port that would not open or configure: the
// system's reason in plain words and what to do about it. Printed after the
// fixed "Unable to open port %s." or "Unable to reconfigure port %s." line.

enum port_fault {
    PORT_FAULT_OTHER,       // a reason without advice; the system's own text
    PORT_FAULT_MISSING,     // no such device
    PORT_FAULT_DENIED,      // the user may not open it
    PORT_FAULT_BUSY,        // another program holds it
    PORT_FAULT_NOT_SERIAL,  // it opened, but is no serial line
};

// The serial ports present, one entry per line as printed.
inline constexpr std::uint32_t PORT_LIST_MAX = 32;
inline constexpr std::uint32_t PORT_ENTRY_SIZE = 512;
struct port_list {
    std::uint32_t count = 0;
    bool truncated = false;  // more ports than PORT_LIST_MAX, or a longer name
    char entries[PORT_LIST_MAX][PORT_ENTRY_SIZE];
};

// The lines after the fixed one, for the error open_port or configure_port
// left in `port`; nothing when the system gave no reason.
void explain_port_failure(std::FILE* out, const char* name, const serial_port* port);

// Adds `text` unless it is already listed (names compared without case, as
// Windows does); false when the list is full.
bool add_port_entry(port_list* list, const char* text);

// Orders entries from `first` on by name, numbers by value: COM2 before COM10.
void sort_port_entries(port_list* list, std::uint32_t first);

// Negative, zero or positive as `a` sorts before, with or after `b`, digit
// runs compared as numbers and letters without case.
int compare_port_names(const char* a, const char* b);

// ---- Implemented per platform (port_diagnosis_posix.cpp, _win32.cpp).

port_fault classify_port_error(std::int32_t os_error);

// The system's own text for `os_error`, without a final full stop.
void describe_port_error(std::int32_t os_error, char* out, std::uint32_t capacity);

// The serial ports that exist right now, in the order a person looks for them.
void list_serial_ports(port_list* list);

// One or two lines on getting access to `name`, or on freeing it.
void print_permission_advice(std::FILE* out, const char* name);
void print_busy_advice(std::FILE* out, const char* name);

// POSIX builds: list_serial_ports on a device directory other than /dev.
void list_serial_ports_under(const char* device_dir, port_list* list);
