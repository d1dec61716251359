#include "firmware/process.h"

#include <io.h>
#include <windows.h>

const char* const UPDATE_COMPONENTS[] = {"avrdude.exe", "avrdude.conf", "libusb0.dll", nullptr};
const char PROGRAMMER_PATH[] = "avrdude.exe";

bool file_exists(const char* name) { return _access(name, 0) == 0; }

bool delete_file(const char* name) { return _unlink(name) == 0; }

void sleep_seconds(unsigned seconds) { Sleep(static_cast<DWORD>(seconds) * 1000); }

int run_program(const char* program, const char* const* argv) {
    // Quoted for the runtime's parser; CreateProcess itself runs no shell and,
    // given an application name without a path, looks only in the current
    // directory.
    char command_line[1024];
    if (!compose_command_line(argv, command_line, sizeof command_line)) return -1;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Handles are inherited so the programmer writes where the tool writes; the
    // adapter's port was opened without inheritance and stays with the tool.
    if (!CreateProcessA(program, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    const BOOL got = GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(status) : -1;
}
