/*
 * Prints the two screens of the tool. The banner goes to standard output on every run. The help
 * text goes to the error stream whenever the scan finds the command line incomplete. The release
 * number is fixed when the file is compiled, and the build stops if it is not defined.
 */
#include "cli/screens.h"

#include <cstdio>

#include "firmware/version.h"
#include "system/terminal.h"

#ifndef ORVELAN_RELEASE
#error "ORVELAN_RELEASE, the release number, comes from the build (project VERSION)"
#endif

// puts adds its own newline, so the extra one in the second line leaves a blank line before any
// task output.
void print_banner() {
    std::puts("Orvelan utilities, rel " ORVELAN_RELEASE " - (C) The Orvelan developers, free software");
    std::puts("Communicate with an Orvelan device to perform common tasks\n");
}

// The drive shown is the settings' value at the moment the scan stopped: for example, "-d 9 -l"
// with no port prints "defaults to 9". The program name is argv[0] when one was given, otherwise
// the settings' built-in name.
void print_help(const char* program_name, int drive) {
    std::FILE* out = error_stream();
    // The five parts of the bundled firmware version are printed as decimals separated by dots.
    std::fprintf(out, "Firmware version included: v%d.%d.%d.%d.%d\n", FIRMWARE_VERSION[0],
                 FIRMWARE_VERSION[1], FIRMWARE_VERSION[2], FIRMWARE_VERSION[3],
                 FIRMWARE_VERSION[4]);
    std::fputs("\nDrive code acknowledgements:\n", out);
    std::fputs("   WarpCopy64 disk-copy drive routine: with thanks to its author\n", out);
    std::fputs("   Format II fast-format drive routine: with thanks to its author\n", out);
    std::fputs("\nIcons:\n", out);
    std::fputs("   https://orvelan.example/icons\n", out);
    std::fputs("\nUsage:\n", out);
    // Usage and the example line both use the name the program was started by.
    std::fprintf(out, "   %s [options] <task> <communication port>\n", program_name);
    std::fputs("\nOptions:\n", out);
    std::fprintf(out, "   -d <drive number>: Select drive number (defaults to %d)\n", drive);
    std::fputs("   -e: Escape control codes in directory listings\n", out);
    std::fputs("   -t <timeout>: Task idle timeout in seconds\n", out);
    std::fputs("   -o \"<filename>\": File that -g writes (defaults to the disk file's name)\n", out);
    std::fputs("   -n <tracks>: Tracks that -w copies, 35 or 40 (defaults to 35)\n", out);
    std::fputs("\nDisk tasks:\n", out);
    std::fputs("   -c \"<command>\": Execute disk command (don't use for \"uj:\", use -r instead)\n",
               out);
    std::fputs("   -f: Fast format disk (35 tracks)\n", out);
    std::fputs("   -i: Initialize drive (short for -c \"i0\")\n", out);
    std::fputs("   -l: List disk directory\n", out);
    std::fputs("   -r: Reset drive (soft)\n", out);
    std::fputs("   -s: Query error channel/status\n", out);
    std::fputs("   -v: Validate disk (short for -c \"v0\")\n", out);
    std::fputs("   -w: \"<filename>\": Warpcopy DOS disk contents to a 35-track D64 file\n", out);
    std::fputs("   -m: \"<filename>\": Mend bad sectors of a D64 file by reading the disk again\n", out);
    std::fputs("   -g \"<name>\": Get one file off the disk through the drive's DOS\n", out);
    std::fputs("\nAdmin tasks:\n", out);
    std::fputs("   -u <bootloader port>: Update the Orvelan firmware\n", out);
    std::fputs("\nExamples:\n", out);
    // The example always shows a fixed port name, whatever port was given.
    std::fprintf(out, "   %s -d 9 -l %s\n", program_name, "COM6");
}
