// The symbol search path a crash report hands to the debugging-help library: local
// directories first, then the environment's symbol paths, then symbol-server entries with a
// local cache. Portable, so its rules can be checked on any host.
#pragma once

#include <cstddef>

// Capacity of the search path and of each text that goes into it.
constexpr size_t SYMBOL_PATH_SIZE = 8096;

struct SYMBOL_SEARCH_INPUT {
    const char* current_dir = nullptr;         // null or empty when it cannot be read
    const char* program_path = nullptr;        // full file name of the running program
    const char* nt_symbol_path = nullptr;      // "_NT_SYMBOL_PATH", null when unset
    const char* nt_alt_symbol_path = nullptr;  // "_NT_ALT_SYMBOL_PATH", null when unset
    bool application = false;                  // the process is a job run by the client
    const char* project_store = nullptr;       // the project's symbol store, may be empty
    const char* vendor_server = nullptr;       // the OS vendor's public symbol server
    const char* maker_store = nullptr;         // the maker's public store; empty: no entry
};

// The program file's directory: its path up to the last "\", "/" or ":", where a ":" stays
// part of it ("C:\prog.exe" gives "C:", "C:prog.exe" gives "C:"). Empty without a separator.
void program_directory(const char* program_path, char* out, size_t capacity);

// Builds the search path into out (capacity bytes): entries separated by ";", no trailing ";".
void build_symbol_search_path(const SYMBOL_SEARCH_INPUT& input, char* out, size_t capacity);

// The part of a search path that needs no network, for the look-ups of a crash report: a
// download there would load the system's network libraries inside the crash and could keep
// the report waiting past its time. Local folders stay; a symbol-server entry
// ("srv*cache*https://...", "symsrv*dll*...") keeps only its local stores, so the cache of
// earlier downloads is still read, and goes when it has none; "http://", "https://" and
// network shares ("\\server\share") go; an entry that is already there once goes too.
void local_symbol_search_path(const char* path, char* out, size_t capacity);
