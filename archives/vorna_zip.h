// The single entry to the ZIP machinery: pack a list of files into an archive, or unpack one.
//
// The facade turns its arguments into the command lines of the ZIP kit's pack and unpack
// entries (archives/zipkit/zipkit.h) and passes their exit status back unchanged. Calls must not
// overlap: the kit's command entries keep process-wide state for the length of a call.
#pragma once

#include <string>
#include <vector>

#include "archives/zipkit/zipkit.h"

// File names relative to the current directory, or absolute. Only read by the facade.
typedef std::vector<std::string> ZIP_FILE_LIST;

constexpr int ZIP_OPERATION_UNPACK = 0;
constexpr int ZIP_OPERATION_PACK = 1;

// One argument of the kit's command line holds at most this many characters.
constexpr int ZIP_ARGUMENT_SIZE = 260;

// The facade's own status: the archive to unpack does not exist.
constexpr int ZIP_STATUS_MISSING_ARCHIVE = 2;

// operation ZIP_OPERATION_PACK: deletes an existing archive_name, then packs the names of list
// in list order, each under its last path component, at the strongest compression. A fatal
// packing error (an empty list among them: "Nothing to do!", status 12) ends the process with
// the pack entry's error code after "\nzip error: %s (%s)\n" on standard error.
//
// Any other operation: unpacks every member of archive_name into the current directory, or into
// the directory named by the list when it holds exactly one name, overwriting existing files.
// ZIP_STATUS_MISSING_ARCHIVE when archive_name does not exist; an archive that cannot be read
// ends the process with status 3.
//
// disk_bound (unpack only; 0: none): the bytes the target directory may hold once unpacked. An
// archive whose members declare more than that less what the directory holds is refused before
// anything is written (status 50).
//
// failure (may be null): where a failure the system caused (a full disk, a file refused or held)
// is described instead of being written or ending the process; see zip_command_main.
//
// 0 on success, otherwise the kit's exit status.
int vorna_zip(int operation, std::string archive_name, const ZIP_FILE_LIST* list, double disk_bound = 0,
              ZIP_FAILURE* failure = nullptr);
