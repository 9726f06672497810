// Whole files read and written with the C library: on Windows the streams'
// locale support triples the size of the program and adds C runtime
// imports that Windows XP would have to be shown to have.
#pragma once

#include <cstddef>
#include <string>

namespace judge {

bool ReadFile(const std::string& path, std::string* text);

/// The last `most` bytes of the file at `path` (all of a smaller one),
/// read without reading the rest: memory stays the same however large the
/// file is. False when it cannot be opened or read.
bool ReadTail(const std::string& path, std::size_t most, std::string* text);

/// All of `text` in a new file at `path`; false when any of it fails.
bool WriteWhole(const std::string& path, const std::string& text);

/// Written beside `path` and then put in its place, so that a reader never
/// sees half of it: on any failure the file at `path`, if there was one,
/// stays as it was, and nothing is left beside it.
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace judge
