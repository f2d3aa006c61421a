// Our own declarations of the file manager's file-system plug-in interface (Unicode variant
// plus the few ANSI entries the host still calls): callback types, records, result values
// and the exported functions. Shared by the plug-in and by the test host that plays the file
// manager, so both sides agree on every call.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// --- Callbacks the host hands to FsInit / FsInitW --------------------------------------------

// Progress of a copy: percent 0..100; the host answers 1 when the user aborts.
typedef int(WINAPI* TProgressProc)(int pluginNr, char* sourceName, char* targetName,
                                   int percentDone);
typedef int(WINAPI* TProgressProcW)(int pluginNr, WCHAR* sourceName, WCHAR* targetName,
                                    int percentDone);

// One line for the host's log window.
typedef void(WINAPI* TLogProc)(int pluginNr, int msgType, char* logString);
typedef void(WINAPI* TLogProcW)(int pluginNr, int msgType, WCHAR* logString);

// Asks the user for a text (e.g. a password). returnedText holds the answer on return, at
// most maxLen characters plus a terminator. Non-zero: answered; zero: cancelled.
typedef BOOL(WINAPI* TRequestProc)(int pluginNr, int requestType, char* customTitle,
                                   char* customText, char* returnedText, int maxLen);
typedef BOOL(WINAPI* TRequestProcW)(int pluginNr, int requestType, WCHAR* customTitle,
                                    WCHAR* customText, WCHAR* returnedText, int maxLen);

// Request kinds.
constexpr int kRequestPassword = 2;

// Progress answer that aborts the copy.
constexpr int kProgressAbort = 1;

// --- Records ---------------------------------------------------------------------------------

// Given to FsSetDefaultParams. The plug-in reads only defaultIniName, an ANSI text at byte
// offset 12 of the record.
struct TFsDefaultParams {
  int32_t size;
  uint32_t interfaceVersionLow;
  uint32_t interfaceVersionHigh;
  char defaultIniName[MAX_PATH];
};
static_assert(offsetof(TFsDefaultParams, defaultIniName) == 12, "host record layout");

// The host's description of a remote file passed to the copy exports (not read by us).
struct TFsRemoteInfo {
  uint32_t sizeLow;
  uint32_t sizeHigh;
  FILETIME lastWriteTime;
  int32_t attr;
};

// --- Result values ---------------------------------------------------------------------------

// Boolean results of the exports: all bits set for true.
constexpr BOOL kFsTrue = -1;
constexpr BOOL kFsFalse = 0;

// Last-error value that ends a listing.
constexpr DWORD kFsNoMoreFiles = 18;

// File results of FsGetFileW, FsPutFileW and FsRenMovFileW.
constexpr int kFsFileOk = 0;
constexpr int kFsFileExists = 1;
constexpr int kFsFileNotFound = 2;
constexpr int kFsFileReadError = 3;
constexpr int kFsFileWriteError = 4;
constexpr int kFsFileUserAbort = 5;
constexpr int kFsFileNotSupported = 6;

// Copy flags of FsGetFileW and FsPutFileW.
constexpr int kFsCopyFlagOverwrite = 1;
constexpr int kFsCopyFlagResume = 2;
constexpr int kFsCopyFlagMove = 4;

// Results of FsExecuteFileW.
constexpr int kFsExecOk = 0;
constexpr int kFsExecError = 1;
constexpr int kFsExecYourself = -1;  // the host fetches the file and opens it locally
constexpr int kFsExecSymlink = -2;   // the host goes to the path written into remoteName

// FsExtractCustomIconW: flag bit and results.
constexpr int kFsIconExtractSmall = 1;
constexpr int kFsIconUseDefault = 0;
constexpr int kFsIconExtracted = 1;  // the host must not destroy the icon

// --- Exports (standard call, undecorated names through the module definition file) ----------

extern "C" {
int WINAPI FsInit(int pluginNr, TProgressProc progress, TLogProc log, TRequestProc request);
int WINAPI FsInitW(int pluginNr, TProgressProcW progress, TLogProcW log,
                   TRequestProcW request);
void WINAPI FsGetDefRootName(char* defRootName, int maxLen);
void WINAPI FsSetDefaultParams(TFsDefaultParams* dps);

HANDLE WINAPI FsFindFirst(char* path, WIN32_FIND_DATAA* findData);
HANDLE WINAPI FsFindFirstW(WCHAR* path, WIN32_FIND_DATAW* findData);
BOOL WINAPI FsFindNext(HANDLE handle, WIN32_FIND_DATAA* findData);
BOOL WINAPI FsFindNextW(HANDLE handle, WIN32_FIND_DATAW* findData);
int WINAPI FsFindClose(HANDLE handle);

BOOL WINAPI FsMkDirW(WCHAR* path);
BOOL WINAPI FsRemoveDirW(WCHAR* remoteName);
BOOL WINAPI FsDeleteFileW(WCHAR* remoteName);
int WINAPI FsExecuteFileW(HWND mainWin, WCHAR* remoteName, WCHAR* verb);
int WINAPI FsExtractCustomIconW(WCHAR* remoteName, int extractFlags, HICON* theIcon);

int WINAPI FsGetFileW(WCHAR* remoteName, WCHAR* localName, int copyFlags,
                      TFsRemoteInfo* remoteInfo);
int WINAPI FsPutFileW(WCHAR* localName, WCHAR* remoteName, int copyFlags);
int WINAPI FsRenMovFileW(WCHAR* oldName, WCHAR* newName, BOOL move, BOOL overWrite,
                         TFsRemoteInfo* remoteInfo);
}

// Pointer types for a host that resolves the exports with GetProcAddress.
typedef int(WINAPI* TFsInitFn)(int, TProgressProc, TLogProc, TRequestProc);
typedef int(WINAPI* TFsInitWFn)(int, TProgressProcW, TLogProcW, TRequestProcW);
typedef void(WINAPI* TFsGetDefRootNameFn)(char*, int);
typedef void(WINAPI* TFsSetDefaultParamsFn)(TFsDefaultParams*);
typedef HANDLE(WINAPI* TFsFindFirstFn)(char*, WIN32_FIND_DATAA*);
typedef HANDLE(WINAPI* TFsFindFirstWFn)(WCHAR*, WIN32_FIND_DATAW*);
typedef BOOL(WINAPI* TFsFindNextFn)(HANDLE, WIN32_FIND_DATAA*);
typedef BOOL(WINAPI* TFsFindNextWFn)(HANDLE, WIN32_FIND_DATAW*);
typedef int(WINAPI* TFsFindCloseFn)(HANDLE);
typedef BOOL(WINAPI* TFsMkDirWFn)(WCHAR*);
typedef BOOL(WINAPI* TFsRemoveDirWFn)(WCHAR*);
typedef BOOL(WINAPI* TFsDeleteFileWFn)(WCHAR*);
typedef int(WINAPI* TFsExecuteFileWFn)(HWND, WCHAR*, WCHAR*);
typedef int(WINAPI* TFsExtractCustomIconWFn)(WCHAR*, int, HICON*);
typedef int(WINAPI* TFsGetFileWFn)(WCHAR*, WCHAR*, int, TFsRemoteInfo*);
typedef int(WINAPI* TFsPutFileWFn)(WCHAR*, WCHAR*, int);
typedef int(WINAPI* TFsRenMovFileWFn)(WCHAR*, WCHAR*, BOOL, BOOL, TFsRemoteInfo*);
