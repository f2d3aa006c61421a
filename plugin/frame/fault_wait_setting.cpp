/*
 * Reads the test wait from the environment and hands it to the library; a policy is set on every
 * path.
 */
#include "frame/fault_wait_setting.h"

#include <windows.h>

#include <cstdio>

#include "base/fault_wait.h"

namespace dolmen {

void ApplyFaultWaitSetting() {
  mfs::TFaultWaitPolicy p;  // the plug-in's own unless the setting is whole
  char text[64] = {};
  const DWORD n = GetEnvironmentVariableA("DOLMEN_FAULT_WAIT_MS", text, sizeof text);
  unsigned first = 0, longest = 0, bound = 0;
  // A missing, overlong, partial or inconsistent value falls back wholly to the defaults;
  // "500,100,9000" fails because the longest pause is below the first.
  if (n == 0 || n >= sizeof text || std::sscanf(text, "%u,%u,%u", &first, &longest, &bound) != 3 ||
      first == 0 || longest < first || bound == 0) {
    mfs::SetFaultWaitPolicy(p);
    return;
  }
  p.firstPauseMs = first;
  p.maxPauseMs = longest;
  p.boundMs = bound;
  mfs::SetFaultWaitPolicy(p);
}

}  // namespace dolmen
