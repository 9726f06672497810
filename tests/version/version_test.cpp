// Reads the version resource back out of the built mirb.exe the way
// Explorer and PowerShell do, and compares it with what project() says and
// with the commit the build was told it is made from.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

std::string RunnerPath() { return harness::ProgramFolder() + "mirb.exe"; }

// The whole resource, empty when the file has none.
std::vector<char> VersionResource() {
  std::string path = RunnerPath();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> data(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data())) {
    data.clear();
  }
  return data;
}

// The string value `name` of the block the resource's own translation
// entry names, as a reader that honours the language does it.
bool StringValue(std::vector<char>& data, const std::string& name,
                 std::string* value) {
  WORD* translation = nullptr;
  UINT size = 0;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &size) ||
      size < 2 * sizeof(WORD)) {
    return false;
  }
  char block[64];
  std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\",
                translation[0], translation[1]);
  char* text = nullptr;
  if (!VerQueryValueA(data.data(), (block + name).c_str(),
                      reinterpret_cast<void**>(&text), &size) ||
      text == nullptr) {
    return false;
  }
  *value = text;
  std::printf("%s: %s\n", name.c_str(), text);
  return true;
}

TEST(VersionResource, FixedPartCarriesTheProjectVersion) {
  std::vector<char> data = VersionResource();
  ASSERT_FALSE(data.empty()) << RunnerPath() << " has no version resource";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\",
                             reinterpret_cast<void**>(&fixed), &size));
  ASSERT_GE(size, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = (MIRB_VERSION_MAJOR << 16) | MIRB_VERSION_MINOR;
  const DWORD low = (MIRB_VERSION_PATCH << 16) | MIRB_VERSION_TWEAK;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  std::printf("fixed file version: %lu.%lu.%lu.%lu\n",
              fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
              fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
  std::printf(
      "fixed product version: %lu.%lu.%lu.%lu\n",
      fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
      fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
}

TEST(VersionResource, StringsNameTheProjectAndItsVersion) {
  struct Expected {
    const char* name;
    const char* value;
  };
  const Expected table[] = {
      {"FileVersion", MIRB_VERSION},
      {"ProductVersion", MIRB_VERSION},
      {"ProductName", MIRB_NAME},
      {"FileDescription", MIRB_DESCRIPTION},
      {"OriginalFilename", MIRB_NAME ".exe"},
      {"InternalName", MIRB_NAME},
      {"LegalCopyright", MIRB_COPYRIGHT},
      {"Comments", MIRB_BUILT_FROM},
  };
  std::vector<char> data = VersionResource();
  ASSERT_FALSE(data.empty()) << RunnerPath() << " has no version resource";
  for (const Expected& expected : table) {
    std::string value;
    EXPECT_TRUE(StringValue(data, expected.name, &value))
        << "no " << expected.name;
    EXPECT_EQ(value, expected.value) << expected.name;
  }
}

}  // namespace
