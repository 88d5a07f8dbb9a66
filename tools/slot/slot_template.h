// Slot templates: the files a job starts with (job.xml, its programs or link files, inputs),
// copied into a fresh slot for each run of `vorna_slot --interrupt`. Portable. Paths are UTF-8,
// as the programs' code page makes every narrow name.
#pragma once

#include <string>
#include <vector>

// Makes `slot` an exact copy of the directory `template_dir`: an earlier `slot` is removed
// first, so nothing of a previous run is left in it. A slot inside the template (the copy
// would copy itself) or around it (removing the slot would remove the template) is refused.
// False with a one-line reason.
bool copy_slot_template(const std::string& template_dir, const std::string& slot,
                        std::string& error);

// Whether one of the two directories is the other or lies below it: a slot there would copy
// itself, or its removal would remove the template.
bool directories_nest(const std::string& a, const std::string& b);

// The whole content of a file, byte for byte; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);

// The regular files below `dir`, as relative names with '/' separators, sorted.
std::vector<std::string> list_slot_files(const std::string& dir);
