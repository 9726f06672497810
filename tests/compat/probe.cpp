// Small programs, each built to break one rule of the compatibility check
// (tests/compat/check_compat.cmake), so that the check is seen to fail on
// them. They are read by objdump and never run.
#ifdef MIRB_PROBE_NEWER_FUNCTION
// GetTickCount64 came with Windows Vista.
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>

int main() {
#if defined(MIRB_PROBE_NEWER_FUNCTION)
  return GetTickCount64() == 0;
#elif defined(MIRB_PROBE_OTHER_DLL)
  return MessageBoxA(nullptr, "probe", "probe", MB_OK) == 0;
#else
  return GetCurrentProcessId() == 0;
#endif
}
