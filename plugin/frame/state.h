// State shared by every export of one loaded plug-in: the host's plug-in number and
// callbacks, the path of moosefs.ini, the module handle, and the start and stop of the unit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "frame/wfx_api.h"

namespace dolmen {

constexpr size_t kConnIniChars = 2048;  // ConnIniPath: at most 2047 units and a terminator

struct HostCallbacks {
  TProgressProc progress = nullptr;
  TLogProc log = nullptr;
  TRequestProc request = nullptr;
  TProgressProcW progressW = nullptr;
  TLogProcW logW = nullptr;
  TRequestProcW requestW = nullptr;
};

int32_t PluginNumber();
HostCallbacks Callbacks();
// Stored by FsInit (ANSI callbacks) and FsInitW (Unicode callbacks).
void SetAnsiCallbacks(int32_t pluginNr, TProgressProc progress, TLogProc log,
                      TRequestProc request);
void SetUnicodeCallbacks(int32_t pluginNr, TProgressProcW progress, TLogProcW log,
                         TRequestProcW request);

// Full path of moosefs.ini; empty until the host gave its default INI name.
std::u16string ConnIniPath();
void SetConnIniPath(const std::u16string& path);  // one that does not fit leaves none
// Derives ConnIniPath from the host's default INI name (ANSI, system code page): the folder
// of that file followed by "\moosefs.ini".
void SetConnIniPathFromDefaultIni(const char* defaultIniName, size_t maxBytes);

// The module that holds the plug-in's code and resources.
HINSTANCE ModuleInstance();
void SetModuleInstance(HINSTANCE instance);

// Unit start on the loading thread (no socket work: the loader lock is held): clears the
// state and starts the keep-alive timer. Unit stop: timer off, sessions freed with their
// farewell to the master; at process exit the sessions are only forgotten.
void UnitStart();
void UnitStop(bool processExiting);
// Starts the socket library once, outside the loader lock; every export that may reach the
// network calls it first. A failed start is logged (debug output) and tried again at the
// next call. True when the library is started.
bool EnsureNetStarted();
// Replaces the start-up routine and forgets an earlier start (tests); nullptr restores it.
void SetNetStartupForTests(int (*startup)());

}  // namespace dolmen
