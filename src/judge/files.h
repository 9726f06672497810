// Whole files read and written with the C library: on Windows the streams'
// locale support triples the size of the program and adds C runtime
// imports that Windows XP would have to be shown to have.
#pragma once

#include <string>

namespace judge {

bool ReadFile(const std::string& path, std::string* text);

/// All of `text` in a new file at `path`; false when any of it fails.
bool WriteWhole(const std::string& path, const std::string& text);

/// Written under another name and then renamed, so that a reader never
/// sees half of it.
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace judge
