// Slot templates: the files a job starts with (job.xml, its programs or link files, inputs),
// copied into a fresh slot for each run of `vorna_slot --interrupt`. Portable.
#pragma once

#include <string>
#include <vector>

// Makes `slot` an exact copy of the directory `template_dir`: an earlier `slot` is removed
// first, so nothing of a previous run is left in it. A slot inside the template (the copy
// would copy itself) or around it (removing the slot would remove the template) is refused.
// False with a one-line reason.
bool copy_slot_template(const std::string& template_dir, const std::string& slot,
                        std::string& error);

// The whole content of a file, byte for byte; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);

// The regular files below `dir`, as relative names with '/' separators, sorted.
std::vector<std::string> list_slot_files(const std::string& dir);
