/*
 * Explains why a serial port could not be opened, and compares and collects port names.
 * explain_port_failure classifies the error saved in the port, prints a reason, then the fitting
 * advice: the present ports for a missing or non-serial device, permission or busy advice
 * otherwise. Names compare case-insensitively with digit runs taken as numbers, so COM2 sorts
 * before COM10; add_port_entry uses that comparison to drop duplicates, and sort_port_entries uses
 * it to order part of the list.
 */
#include "link/port_diagnosis.h"

#include <cctype>
#include <cstring>

namespace {

void print_reason(std::FILE* out, const char* name, port_fault fault, std::int32_t os_error) {
    switch (fault) {
    case PORT_FAULT_MISSING: std::fputs("Reason: no such device.\n", out); return;
    case PORT_FAULT_DENIED: std::fputs("Reason: permission denied.\n", out); return;
    case PORT_FAULT_BUSY: std::fputs("Reason: busy; another program has the port open.\n", out); return;
    case PORT_FAULT_NOT_SERIAL: std::fprintf(out, "Reason: %s is not a serial device.\n", name); return;
    case PORT_FAULT_OTHER: break;
    }
    // The remaining fault falls back to the system's own text for the error code.
    char text[256];
    describe_port_error(os_error, text, sizeof text);
    std::fprintf(out, "Reason: %s.\n", text);
}

void print_present_ports(std::FILE* out) {
    port_list list;
    list_serial_ports(&list);
    if (list.count == 0) {
        std::fputs("No serial ports found. Is the adapter plugged in?\n", out);
        return;
    }
    std::fputs("Serial ports present now:\n", out);
    for (std::uint32_t i = 0; i < list.count; ++i) std::fprintf(out, "  %s\n", list.entries[i]);
    if (list.truncated) std::fputs("  (and more)\n", out);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips leading zeros, then compares digit runs by length and then digit by
// digit, so no number ever has to fit a machine word.
int compare_numbers(const char** a, const char** b) {
    while (**a == '0' && is_digit((*a)[1])) ++*a;
    while (**b == '0' && is_digit((*b)[1])) ++*b;
    std::size_t length_a = 0, length_b = 0;
    while (is_digit((*a)[length_a])) ++length_a;
    while (is_digit((*b)[length_b])) ++length_b;
    // Runs of equal length compare digit by digit with strncmp; both pointers then step past their
    // runs so that the caller resumes after them.
    int order = length_a < length_b ? -1 : length_a > length_b ? 1 : std::strncmp(*a, *b, length_a);
    *a += length_a;
    *b += length_b;
    return order;
}

}  // namespace

void explain_port_failure(std::FILE* out, const char* name, const serial_port* port) {
    // No recorded error means nothing is known, so nothing is printed.
    if (port->os_error == 0) return;
    const port_fault fault = classify_port_error(port->os_error);
    print_reason(out, name, fault, port->os_error);
    switch (fault) {
    case PORT_FAULT_MISSING:
    case PORT_FAULT_NOT_SERIAL: print_present_ports(out); break;
    case PORT_FAULT_DENIED: print_permission_advice(out, name); break;
    case PORT_FAULT_BUSY: print_busy_advice(out, name); break;
    case PORT_FAULT_OTHER: break;
    }
}

int compare_port_names(const char* a, const char* b) {
    while (*a != '\0' && *b != '\0') {
        if (is_digit(*a) && is_digit(*b)) {
            const int order = compare_numbers(&a, &b);
            if (order != 0) return order;
            continue;
        }
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++a;
        ++b;
    }
    // When one name ends first, the longer one sorts after it: the result is 1, -1 or 0.
    return (*a != '\0') - (*b != '\0');
}

bool add_port_entry(port_list* list, const char* text) {
    for (std::uint32_t i = 0; i < list->count; ++i) {
        // The length check keeps "COM01" and "COM1" apart, though they compare equal; names that
        // differ only in case, such as "com1" and "COM1", still count as duplicates and report
        // success.
        if (compare_port_names(list->entries[i], text) == 0 &&
            std::strlen(list->entries[i]) == std::strlen(text))
            return true;
    }
    const std::size_t length = std::strlen(text);
    // A full list or a name with no room for its NUL sets truncated, which print_present_ports
    // shows as "(and more)"; the name itself is dropped.
    if (list->count == PORT_LIST_MAX || length >= PORT_ENTRY_SIZE) {
        list->truncated = true;
        return false;
    }
    std::memcpy(list->entries[list->count++], text, length + 1);
    return true;
}

void sort_port_entries(port_list* list, std::uint32_t first) {
    // Insertion sort: a handful of entries, and no allocation.
    char held[PORT_ENTRY_SIZE];
    // Only entries from `first` on are ordered; earlier ones stay put. Equal names keep their
    // order because only a strictly greater one is shifted.
    for (std::uint32_t i = first + 1; i < list->count; ++i) {
        std::memcpy(held, list->entries[i], PORT_ENTRY_SIZE);
        std::uint32_t j = i;
        while (j > first && compare_port_names(list->entries[j - 1], held) > 0) {
            std::memcpy(list->entries[j], list->entries[j - 1], PORT_ENTRY_SIZE);
            --j;
        }
        std::memcpy(list->entries[j], held, PORT_ENTRY_SIZE);
    }
}
