// Win32 only: the GUI-subsystem entry point of vorna_wrapper.exe. It never opens a window.
#include <windows.h>

#include <cstring>
#include <vector>

#include "runner/wrapper.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Split a copy: the words must live as long as the process, and the system's own command
    // line is left intact.
    const char* line = GetCommandLineA();
    static std::vector<char> text(line, line + strlen(line) + 1);
    static std::vector<char*> words;
    int argc = parse_command_line(text.data(), words);
    return wrapper_main(argc, words.data());
}
