// Win32 only: the GUI-subsystem entry point of vorna_wrapper.exe. It never opens a window.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "runner/wrapper.h"
#include "vorna_version.h"

namespace {

const char HELP_TEXT[] =
    "usage: vorna_wrapper.exe [--nthreads N] [WORD]...\n"
    "       vorna_wrapper.exe --version | --help\n"
    "\n"
    "The volunteer-computing client starts vorna_wrapper.exe in a job's slot directory in place\n"
    "of the application. It runs the tasks and daemons that the slot's job.xml lists, speaks the\n"
    "client's protocol for them, keeps wrapper_checkpoint.txt so that a restarted job resumes,\n"
    "unpacks the input archives, packs the outputs and logs to stderr.txt in the slot.\n"
    "--nthreads N is what $NTHREADS stands for in job.xml; the other words are passed to the\n"
    "tasks that ask for them (append_cmdline_args).\n"
    "\n"
    "To try a job on this machine, run it with vorna_slot.exe, which acts as the client:\n"
    "  vorna_slot.exe --check SLOT             read SLOT's job.xml as the wrapper would\n"
    "  vorna_slot.exe --slot SLOT -- vorna_wrapper.exe\n"
    "\n"
    "With --version or --help alone, this text or the version goes to standard output and\n"
    "nothing in the current directory is touched.\n";

// A GUI program has no console of its own: the answer goes to the standard output it was
// given, or else to the console of the program that started it.
void answer(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        out = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    }
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Split a copy: the words must live as long as the process, and the system's own command
    // line is left intact.
    const char* line = GetCommandLineA();
    static std::vector<char> text(line, line + strlen(line) + 1);
    static std::vector<char*> words;
    int argc = parse_command_line(text.data(), words);
    // Answered before the job starts: a question about the program must not become a run of
    // it, with stderr.txt and a failed job.xml in whatever folder it was asked in.
    if (argc == 2 && !strcmp(words[1], "--version")) {
        answer(std::string("vorna_wrapper ") + VORNA_VERSION + "\n");
        return 0;
    }
    if (argc == 2 && !strcmp(words[1], "--help")) {
        answer(HELP_TEXT);
        return 0;
    }
    return wrapper_main(argc, words.data());
}
