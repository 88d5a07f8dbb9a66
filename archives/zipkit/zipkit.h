// The ZIP kit: writes and reads archives in the PKWARE application-note format, deflating with
// libdeflate and inflating with libdeflate or zlib.
//
// Two layers. The library calls (zipkit_pack, zipkit_unpack, zipkit_test) report every outcome
// as a status and never end the process. The command entries (zip_command_main,
// unzip_command_main) take a main-style argument vector, write the messages, and end the process
// where a packing program or an unpacking program conventionally does.
//
// Statuses keep the meanings the standard command-line programs document for their exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pack statuses.
constexpr int ZIP_OK = 0;
constexpr int ZIP_E_FORMAT = 3;  // an archive structure could not be built
constexpr int ZIP_E_MEMORY = 4;
constexpr int ZIP_E_TOO_BIG = 6;      // an entry changed size beyond what its header allows
constexpr int ZIP_E_NOTHING = 12;     // nothing to do
constexpr int ZIP_E_WRITE = 14;       // error writing the archive
constexpr int ZIP_E_CREATE = 15;      // the archive cannot be created
constexpr int ZIP_E_PARAMETERS = 16;  // bad command line
constexpr int ZIP_E_OPEN = 18;        // a named file could not be read

// Unpack statuses.
constexpr int UNZIP_OK = 0;
constexpr int UNZIP_WARNING = 1;      // done, with warnings (unsafe name parts removed, ...)
constexpr int UNZIP_ERROR = 2;        // a member is damaged (bad CRC, bad data) or not created
constexpr int UNZIP_BAD_ARCHIVE = 3;  // the archive's directory cannot be read
constexpr int UNZIP_MEMORY = 4;
constexpr int UNZIP_NOT_FOUND = 9;     // the archive does not exist
constexpr int UNZIP_PARAMETERS = 10;   // bad command line
constexpr int UNZIP_DISK_FULL = 50;    // an output file could not be written
constexpr int UNZIP_EOF = 51;          // the archive ends inside a member
constexpr int UNZIP_UNSUPPORTED = 81;  // compression method or encryption not supported

struct ZIP_PACK_OPTIONS {
    int level = 9;           // 0-9 as for zlib: 0 stores every member, 9 compresses hardest
    bool junk_paths = true;  // store each file under its last path component only
    bool quiet = true;       // no progress lines; warnings and errors are still written
    int threads = 0;         // threads deflating members; 0: the machine's, at most 8
};

// What went wrong when a pack or an unpack failed for good: the error text and the name
// concerned, and when the system refused a file call (a full disk, a file held or refused), its
// error code (a Windows error code on Windows, errno elsewhere; 0 for any other failure).
struct ZIP_FAILURE {
    std::string text;
    std::string name;
    int code = 0;
};

// "\nzip error: %s (%s)\n" with the failure's text and name, on standard error.
void write_zip_error(const ZIP_FAILURE& failure);

// Packs files into archive_path, replacing an existing archive only once the new one is
// complete. Names that do not exist, or are directories, are warned about and left out; the
// archive itself and the temporary file it is built in (one left behind by an interrupted pack,
// say) are left out silently; when no member remains the status is ZIP_E_NOTHING. A file that
// cannot be read gives ZIP_E_OPEN after the others have been packed. On a fatal status
// (ZIP_E_NOTHING, ZIP_E_CREATE, ZIP_E_WRITE, ...) failure says what and no archive is left behind,
// the temporary file included; a write the system refused says so in the text ("write error:
// There is not enough space on the disk.") and gives its code.
int zipkit_pack(const std::string& archive_path, const std::vector<std::string>& names,
                const ZIP_PACK_OPTIONS& options, ZIP_FAILURE& failure);

struct ZIP_UNPACK_OPTIONS {
    std::string target_dir;  // empty: the current directory
    bool overwrite = true;   // false: existing files are kept and the member skipped
    bool quiet = true;
    // Bytes the target directory may hold once unpacked; 0: no bound. An archive whose members
    // declare more than the bound less what the directory already holds is refused whole.
    uint64_t disk_bound = 0;
};

// Unpacks every member of archive_path below target_dir, creating directories as needed and
// restoring modification times. Member names that are absolute, carry a drive letter or hold ".."
// components never reach outside target_dir: those parts are removed with a warning. A member
// whose name Windows cannot create as such (zip_member_rules.h), that repeats an earlier name
// there, or that is empty is skipped with a warning (UNZIP_WARNING). UNZIP_DISK_FULL, before
// anything is written, when the members do not fit options.disk_bound. A member that fails (bad
// CRC, more data than declared, data after its compressed stream, unsupported method, encrypted)
// is reported and its partly written file removed; the others are still unpacked. Returns the
// worst status.
//
// With failure given, a member file that the system refuses to create or write (a full disk
// among others) stops the unpack instead: its partly written file is removed and it is described
// in failure (the member's path, the system's code), not written, with UNZIP_DISK_FULL for a
// write and UNZIP_ERROR for a creation.
int zipkit_unpack(const std::string& archive_path, const ZIP_UNPACK_OPTIONS& options,
                  ZIP_FAILURE* failure = nullptr);

// Reads every member of archive_path and checks its data and its name as zipkit_unpack would,
// without writing anything.
int zipkit_test(const std::string& archive_path, bool quiet);

// Command entries: argv[0] is the program name, then options and operands.
//   zip:   zip [-j] [-q] [-0..-9] archive file...    (flags may be combined: -j9q; every word
//          after the archive is a file name, even one that begins with '-')
//   unzip: unzip [-o] [-q] [-t] [-B<bytes>] archive [-d dir | -ddir]   (-B: the disk bound)
// zip ends the process on a fatal error after "\nzip error: %s (%s)\n"; unzip ends it with
// status 3 when the archive cannot be read. Otherwise the exit status is returned.
//
// With failure given, a failure the system caused (failure->code not 0: a full disk, a file
// refused or held) is returned with its status and left to the caller to report, by zip as by
// unzip (see zipkit_unpack); other fatal failures end the process as above.
int zip_command_main(int argc, char** argv, ZIP_FAILURE* failure = nullptr);
int unzip_command_main(int argc, char** argv, ZIP_FAILURE* failure = nullptr);
