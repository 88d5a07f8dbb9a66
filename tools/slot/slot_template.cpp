/*
 * Builds a slot directory from a template and reads back what a directory holds.
 * copy_slot_template makes its checks before it deletes: the template must be a directory, and
 * directories_nest must find the two apart. Only then is the old slot removed and the tree copied.
 */
#include "tools/slot/slot_template.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Whether `inner` is `outer` or lies below it, both made absolute and normal.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    // Compares whole path components, not characters: /work/slot2 is not within /work/slot,
    // although its text begins the same way.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the trailing separator of "dir/"
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

fs::path normal(const std::string& dir) {
    std::error_code ec;
    return fs::absolute(fs::u8path(dir), ec).lexically_normal();
}

}  // namespace

bool directories_nest(const std::string& a, const std::string& b) {
    return lies_within(normal(a), normal(b)) || lies_within(normal(b), normal(a));
}

bool copy_slot_template(const std::string& template_dir, const std::string& slot,
                        std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(fs::u8path(template_dir), ec)) {
        error = "the slot template " + template_dir + " is no directory";
        return false;
    }
    fs::path from = normal(template_dir);
    fs::path to = normal(slot);
    // The slot is removed first: a template inside it would go with it.
    if (directories_nest(template_dir, slot)) {
        error = "the slot " + slot + " and its template " + template_dir + " lie inside one another";
        return false;
    }
    fs::remove_all(to, ec);
    if (ec) {
        error = "cannot remove the earlier slot " + slot + ": " + ec.message();
        return false;
    }
    // fs::copy creates the slot directory but not missing parents above it. A failure here stays
    // in ec, which skips the copy and is reported below.
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    if (!ec) fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) {
        error = "cannot copy the slot template " + template_dir + " to " + slot + ": " +
                ec.message();
        return false;
    }
    return true;
}

bool read_whole_file(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; after an error, out holds what
    // was read before it.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::vector<std::string> list_slot_files(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::path root = fs::u8path(dir);
    // An error while opening or walking the tree ends the loop, so a missing directory gives an
    // empty list.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec))
            names.push_back(it->path().lexically_relative(root).generic_u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
