// The connection dialog: loads one section of moosefs.ini, lets the user edit it in dialog
// 102 and writes back what the user changed. A value the user did not touch is never
// rewritten: the file may hold it in a form of its own ("$3E8", "0x1ed") that the session's
// reading understands.
#include "connections/conn_dialog.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/ini_values.h"
#include "conn_dialog_ids.h"
#include "connections/conn_store.h"
#include "frame/dialog_tools.h"
#include "frame/language.h"
#include "frame/state.h"

namespace dolmen {

namespace {

// One numeric key as loaded: the value shown, and whether the file held the key.
struct NumberKey {
  uint32_t value = 0;
  bool present = false;
};

// What the dialog shows and edits (one dialog at a time, passed to the dialog procedure).
struct ConnFields {
  std::u16string name, host, path, info, password, storedDigest;
  NumberKey uid, gid, port, fmode, dmode;  // fmode, dmode: permission bits
  // As loaded, to tell what the user changed.
  std::u16string host0, path0, info0;
  bool hostPresent = false, pathPresent = false, infoPresent = false;
  uint32_t uid0 = 0, gid0 = 0, port0 = 0, fmode0 = 0, dmode0 = 0;
};

std::u16string Decimal(uint32_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// A number of the file read with the session's rules: trimmed, decimal or hexadecimal,
// anything else the default.
NumberKey ReadNumber(const std::u16string& ini, const std::u16string& section,
                     const char16_t* key, uint32_t def) {
  NumberKey k;
  k.present = IniHasKey(ini, section, key);
  int64_t v = 0;
  k.value = mfs::ParseIniNumber(mfs::TrimBlanks(IniGet(ini, section, key, u"")), v)
                ? uint32_t(v)
                : def;
  return k;
}

// The plain password of the section becomes its digest before the dialog opens (and stays
// so whether or not the user confirms).
bool DigestPlainPassword(const std::u16string& ini, const std::u16string& section) {
  std::u16string pass = IniGet(ini, section, u"pass", u"");
  if (pass.empty()) return true;
  return IniPut(ini, section, u"md5p", PasswordDigest(pass)) &&
         IniDeleteKey(ini, section, u"pass");
}

ConnFields LoadFields(const std::u16string& ini, const std::u16string& section) {
  ConnFields f;
  f.name = section;
  f.hostPresent = IniHasKey(ini, section, u"host");
  f.pathPresent = IniHasKey(ini, section, u"path");
  f.infoPresent = IniHasKey(ini, section, u"info");
  f.host = f.host0 = IniGet(ini, section, u"host", u"mfsmaster");
  f.path = f.path0 = IniGet(ini, section, u"path", u"/");
  f.info = f.info0 = IniGet(ini, section, u"info", u"/mnt/mfs");
  f.storedDigest = IniGet(ini, section, u"md5p", u"");
  f.password = f.storedDigest;  // the edit shows the stored digest, masked
  f.uid = ReadNumber(ini, section, u"uid", 0);
  f.gid = ReadNumber(ini, section, u"gid", 0);
  f.port = ReadNumber(ini, section, u"port", 9421);
  f.fmode = ReadNumber(ini, section, u"fmode", 644);
  f.dmode = ReadNumber(ini, section, u"dmode", 755);
  f.fmode.value = mfs::DecimalOctalToBits(f.fmode.value) & 0x1FF;
  f.dmode.value = mfs::DecimalOctalToBits(f.dmode.value) & 0x1FF;
  f.uid0 = f.uid.value;
  f.gid0 = f.gid.value;
  f.port0 = f.port.value;
  f.fmode0 = f.fmode.value;
  f.dmode0 = f.dmode.value;
  return f;
}

// Writes the keys the user changed and those the section lacks. False when a write failed.
bool SaveFields(const std::u16string& ini, const std::u16string& section, const ConnFields& f) {
  bool ok = true;
  auto text = [&](const char16_t* key, const std::u16string& v, const std::u16string& v0,
                  bool present) {
    if (!present || v != v0) ok = IniPut(ini, section, key, v) && ok;
  };
  auto number = [&](const char16_t* key, const NumberKey& k, uint32_t v0, uint32_t shown) {
    if (!k.present || k.value != v0) ok = IniPut(ini, section, key, Decimal(shown)) && ok;
  };
  text(u"host", f.host, f.host0, f.hostPresent);
  number(u"port", f.port, f.port0, f.port.value);
  text(u"path", f.path, f.path0, f.pathPresent);
  text(u"info", f.info, f.info0, f.infoPresent);
  number(u"uid", f.uid, f.uid0, f.uid.value);
  number(u"gid", f.gid, f.gid0, f.gid.value);
  number(u"fmode", f.fmode, f.fmode0, mfs::BitsToDecimalOctal(f.fmode.value));
  number(u"dmode", f.dmode, f.dmode0, mfs::BitsToDecimalOctal(f.dmode.value));
  if (f.password != f.storedDigest) {
    ok = (f.password.empty() ? IniDeleteKey(ini, section, u"md5p")
                             : IniPut(ini, section, u"md5p", PasswordDigest(f.password))) &&
         ok;
  }
  return ok;
}

// --- the dialog ---------------------------------------------------------------------------

struct EnglishText {
  int id;
  const char16_t* text;
};

const EnglishText kEnglish[] = {
    {IDS_CONN_NAME_LABEL, u"Connection name:"},
    {IDS_CONN_HOST_LABEL, u"Server name:"},
    {IDS_CONN_PORT_LABEL, u"Port:"},
    {IDS_CONN_PATH_LABEL, u"Mount path:"},
    {IDS_CONN_INFO_LABEL, u"Mount on:"},
    {IDS_CONN_PASS_LABEL, u"Password:"},
    {IDS_CONN_ACCOUNT_GROUP, u"Account:"},
    {IDS_CONN_USER_LABEL, u"User:"},
    {IDS_CONN_GROUP_LABEL, u"Group:"},
    {IDS_CONN_DMODE_GROUP, u"Attributes for new directories:"},
    {IDS_CONN_FMODE_GROUP, u"Attributes for new files:"},
    {IDS_CONN_DMODE_OWNER, u"Owner"},
    {IDS_CONN_DMODE_GROUPCOL, u"Group"},
    {IDS_CONN_DMODE_OTHER, u"Other"},
    {IDS_CONN_FMODE_OWNER, u"Owner"},
    {IDS_CONN_FMODE_GROUPCOL, u"Group"},
    {IDS_CONN_FMODE_OTHER, u"Other"},
    {IDCANCEL, u"Cancel"},
};

const char16_t* const kBoxEnglish[3] = {u"Read", u"Write", u"Execute"};

struct EditLimit {
  int id;
  int limit;
};
const EditLimit kLimits[] = {
    {IDC_CONN_HOST, 128}, {IDC_CONN_PORT, 5}, {IDC_CONN_PATH, 250}, {IDC_CONN_INFO, 250},
    {IDC_CONN_PASS, 32},  {IDC_CONN_UID, 9},  {IDC_CONN_GID, 9},
};

void SetItemText(HWND dlg, int id, const std::u16string& text) {
  SetDlgText(dlg, id, text.c_str());
}

void InitDialog(HWND dlg, const ConnFields& f) {
  if (IsPolish()) {
    SetWindowTextW(dlg, L"Po\u0142\u0105czenie");
  } else {
    SetWindowTextW(dlg, L"Connection");
    for (const EnglishText& t : kEnglish) SetItemText(dlg, t.id, t.text);
    for (int i = 0; i < 9; ++i) {
      SetItemText(dlg, IDC_CONN_DMODE_FIRST + i, kBoxEnglish[i % 3]);
      SetItemText(dlg, IDC_CONN_FMODE_FIRST + i, kBoxEnglish[i % 3]);
    }
  }
  CentreOverParent(dlg, GetParent(dlg));
  for (const EditLimit& l : kLimits) SetEditLimit(dlg, l.id, l.limit);
  SetItemText(dlg, IDC_CONN_NAME, f.name);
  SetItemText(dlg, IDC_CONN_HOST, f.host);
  SetItemText(dlg, IDC_CONN_PATH, f.path);
  SetItemText(dlg, IDC_CONN_INFO, f.info);
  SetItemText(dlg, IDC_CONN_PASS, f.password);
  SetUnsignedField(dlg, IDC_CONN_UID, f.uid.value);
  SetUnsignedField(dlg, IDC_CONN_GID, f.gid.value);
  SetUnsignedField(dlg, IDC_CONN_PORT, f.port.value);
  ShowPermissionBits(dlg, IDC_CONN_DMODE_FIRST, f.dmode.value);
  ShowPermissionBits(dlg, IDC_CONN_FMODE_FIRST, f.fmode.value);
  SetFocus(GetDlgItem(dlg, IDC_CONN_HOST));
}

void ShowInvalid(HWND dlg, int id, const char16_t* english, const char16_t* polish) {
  const bool pl = IsPolish();
  MessageBoxW(dlg, reinterpret_cast<const wchar_t*>(pl ? polish : english),
              pl ? L"B\u0142\u0105d" : L"Error", MB_OK | MB_ICONERROR);
  SetFocus(GetDlgItem(dlg, id));
}

// OK: takes the fields; false (the dialog stays open) when a number is not valid.
bool TakeFields(HWND dlg, ConnFields& f) {
  f.host = GetDlgText(dlg, IDC_CONN_HOST);
  f.path = GetDlgText(dlg, IDC_CONN_PATH);
  f.info = GetDlgText(dlg, IDC_CONN_INFO);
  f.password = GetDlgText(dlg, IDC_CONN_PASS);
  uint32_t uid, gid, port;
  if (!ReadUnsignedField(dlg, IDC_CONN_UID, uid)) {
    ShowInvalid(dlg, IDC_CONN_UID, u"Incorrect value in \"User\" field",
                u"Niepoprawna warto\u015b\u0107 w polu \"U\u017cytkownik\"");
    return false;
  }
  if (!ReadUnsignedField(dlg, IDC_CONN_GID, gid)) {
    ShowInvalid(dlg, IDC_CONN_GID, u"Incorrect value in \"Group\" field",
                u"Niepoprawna warto\u015b\u0107 w polu \"Grupa\"");
    return false;
  }
  if (!ReadUnsignedField(dlg, IDC_CONN_PORT, port) || port < 1 || port > 65535) {
    ShowInvalid(dlg, IDC_CONN_PORT, u"Incorrect value in \"Port\" field",
                u"Niepoprawna warto\u015b\u0107 w polu \"Port\"");
    return false;
  }
  f.uid.value = uid;
  f.gid.value = gid;
  f.port.value = port;
  f.dmode.value = ReadPermissionBits(dlg, IDC_CONN_DMODE_FIRST);
  f.fmode.value = ReadPermissionBits(dlg, IDC_CONN_FMODE_FIRST);
  return true;
}

bool IsModeBox(int id) {
  return (id >= IDC_CONN_DMODE_FIRST && id < IDC_CONN_DMODE_FIRST + 9) ||
         (id >= IDC_CONN_FMODE_FIRST && id < IDC_CONN_FMODE_FIRST + 9);
}

}  // namespace

INT_PTR CALLBACK ConnDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  try {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      InitDialog(dlg, *reinterpret_cast<ConnFields*>(lParam));
      return 0;  // the focus set above stays
    }
    if (msg != WM_COMMAND) return 0;
    auto* f = reinterpret_cast<ConnFields*>(GetWindowLongPtrW(dlg, DWLP_USER));
    // Only clicks (notification code 0) act.
    const int id = int(wParam);
    if (wParam > 0xFFFF || !f) return 0;
    if (IsModeBox(id)) {
      ToggleCheck(dlg, id);
      return 0;
    }
    if (id == IDOK) {
      if (!TakeFields(dlg, *f)) return 0;  // stays open, the focus on the bad field
      EndDialog(dlg, IDOK);
      return 1;
    }
    if (id == IDCANCEL) {
      EndDialog(dlg, IDCANCEL);
      return 1;
    }
  } catch (...) {
    EndDialog(dlg, IDCANCEL);
  }
  return 0;
}

void EditConnection(HWND parent, const std::u16string& iniPath, const std::u16string& section) {
  try {
    if (iniPath.empty() || section.empty()) return;
    bool ok = DigestPlainPassword(iniPath, section);
    ConnFields f = LoadFields(iniPath, section);
    if (!ok) ShowIniWriteFailed(iniPath);
    if (DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(IDD_CONNECTION), parent, ConnDlgProc,
                        reinterpret_cast<LPARAM>(&f)) != IDOK)
      return;
    if (!SaveFields(iniPath, section, f)) ShowIniWriteFailed(iniPath);
  } catch (...) {
  }
}

}  // namespace dolmen
