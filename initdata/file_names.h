// Logical file names. In the slot directory each input and output of a job is a small
// link file whose first line names the physical file; every open of a job file goes
// through resolve_filename so that both the link and a plain file work.
#pragma once

#include <cstddef>
#include <string>

// The physical name of `logical_name`: the path of the link file's "<soft_link>" element,
// or the name itself when there is no readable link. 0, or ERR_NULL for a null name.
int resolve_filename(const char* logical_name, char* physical_name, size_t capacity);
int resolve_filename(const char* logical_name, std::string& physical_name);

// A project URL as a directory name: the scheme dropped, every character other than a
// letter, digit, '.', '-' or '_' made '_', and one trailing '_' removed.
void escape_url_for_dir(const char* url, char* out, size_t capacity);

// "projects/" followed by the escaped URL.
void project_dir_name_from_url(const char* url, char* out, size_t capacity);
