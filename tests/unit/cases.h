// What the unit tests share: names for table cases, and the lines the
// runner writes for a refused call.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake/fake_system.h"

namespace cases {

/// Names a parameterised case after its `name` field.
template <class Case>
std::string Name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

/// A message line followed by the system's text for `code`.
inline std::string Report(const std::string& line, sys::ErrorCode code) {
  return line + "\r\n" + fake::SystemText(code) + "\r\n";
}

/// The report of a program that could not be started.
inline std::string StartReport(const std::string& path, sys::ErrorCode code) {
  return Report("Cannot start EXE [" + path + "]", code);
}

}  // namespace cases
