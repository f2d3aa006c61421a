// The properties dialog. The resource holds the Polish texts; English ones are set here. The
// two field messages and their caption exist in Polish only and are shown so in both
// languages.
#include "edit/attr_dialog.h"

#include "frame/dialog_tools.h"
#include "frame/language.h"
#include "frame/state.h"

namespace dolmen {

namespace {

constexpr uint32_t kPermissionBits = 0777;

// What the dialog shows and what OK leaves behind.
struct AttrDialogValues {
  HWND parent = nullptr;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint8_t goal = 0;  // selected button on OK, 0 for none
  uint8_t minGoal = 0;
  uint8_t maxGoal = 0;
};

struct ControlText {
  int id;
  const char16_t* english;
};

const ControlText kEnglishTexts[] = {
    {5000, u"Owner:"}, {5001, u"User:"},   {5002, u"Group:"},   {5003, u"Mode:"},
    {5004, u"Owner:"}, {5005, u"Group:"},  {5006, u"Other:"},   {3001, u"Read"},
    {3002, u"Write"},  {3003, u"Execute"}, {3004, u"Read"},     {3005, u"Write"},
    {3006, u"Execute"}, {3007, u"Read"},   {3008, u"Write"},    {3009, u"Execute"},
    {5007, u"Security copies (goal):"},    {IDCANCEL, u"Cancel"},
};

const char16_t kBadUid[] = u"Niepoprawna warto\u015b\u0107 w polu \"U\u017cytkownik\"";
const char16_t kBadGid[] = u"Niepoprawna warto\u015b\u0107 w polu \"Grupa\"";
const char16_t kBadValueCaption[] = u"B\u0142\u0105d";

int GoalButton(int g) { return kAttrGoalButtonBase + g; }

void SetEnglishTexts(HWND dlg) {
  SetWindowTextW(dlg, L"Properties");
  for (const ControlText& t : kEnglishTexts) SetDlgText(dlg, t.id, t.english);
}

void ShowGoal(HWND dlg, const AttrDialogValues& v) {
  for (int g = 1; g <= 9; ++g) {
    CheckDlgButton(dlg, GoalButton(g), BST_UNCHECKED);
    EnableWindow(GetDlgItem(dlg, GoalButton(g)), v.minGoal <= g && g <= v.maxGoal);
  }
  // The current goal stays selected even on a disabled button.
  if (v.goal >= 1 && v.goal <= 9) CheckDlgButton(dlg, GoalButton(v.goal), BST_CHECKED);
}

void SelectGoal(HWND dlg, int chosen) {
  for (int g = 1; g <= 9; ++g)
    CheckDlgButton(dlg, GoalButton(g), GoalButton(g) == chosen ? BST_CHECKED : BST_UNCHECKED);
}

uint8_t ReadGoal(HWND dlg) {
  uint8_t goal = 0;
  for (int g = 1; g <= 9; ++g)
    if (IsDlgButtonChecked(dlg, GoalButton(g)) == BST_CHECKED) goal = uint8_t(g);
  return goal;
}

void InitDialog(HWND dlg, AttrDialogValues& v) {
  SetWindowLongPtrW(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(&v));
  if (!IsPolish()) SetEnglishTexts(dlg);
  CentreOverParent(dlg, v.parent);
  SetUnsignedField(dlg, kAttrUidEdit, v.uid);
  SetUnsignedField(dlg, kAttrGidEdit, v.gid);
  SetEditLimit(dlg, kAttrUidEdit, kAttrEditLimit);
  SetEditLimit(dlg, kAttrGidEdit, kAttrEditLimit);
  ShowPermissionBits(dlg, kAttrModeBoxFirst, v.mode);
  ShowGoal(dlg, v);
  SetFocus(GetDlgItem(dlg, kAttrUidEdit));
}

// False (dialog stays open, focus on the field) when a field holds no valid number.
bool ReadIdField(HWND dlg, int id, const char16_t* message, uint32_t& value) {
  if (ReadUnsignedField(dlg, id, value)) return true;
  MessageBoxW(dlg, reinterpret_cast<const wchar_t*>(message),
              reinterpret_cast<const wchar_t*>(kBadValueCaption), MB_OK | MB_ICONERROR);
  SetFocus(GetDlgItem(dlg, id));
  return false;
}

bool AcceptDialog(HWND dlg, AttrDialogValues& v) {
  uint32_t uid = 0, gid = 0;
  if (!ReadIdField(dlg, kAttrUidEdit, kBadUid, uid)) return false;
  if (!ReadIdField(dlg, kAttrGidEdit, kBadGid, gid)) return false;
  v.uid = uid;
  v.gid = gid;
  v.mode = ReadPermissionBits(dlg, kAttrModeBoxFirst);
  v.goal = ReadGoal(dlg);
  return true;
}

INT_PTR OnCommand(HWND dlg, WPARAM wParam) {
  auto* v = reinterpret_cast<AttrDialogValues*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (!v) return 0;
  // The whole wParam: only clicks (notification 0) act.
  if (wParam >= WPARAM(kAttrModeBoxFirst) && wParam < WPARAM(kAttrModeBoxFirst + 9)) {
    ToggleCheck(dlg, int(wParam));
  } else if (wParam >= WPARAM(GoalButton(1)) && wParam <= WPARAM(GoalButton(9))) {
    SelectGoal(dlg, int(wParam));
  } else if (wParam == IDOK) {
    if (!AcceptDialog(dlg, *v)) return 0;
    EndDialog(dlg, IDOK);
    return 1;
  } else if (wParam == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return 1;
  }
  return 0;
}

}  // namespace

INT_PTR CALLBACK AttrDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  try {
    switch (msg) {
      case WM_INITDIALOG:
        InitDialog(dlg, *reinterpret_cast<AttrDialogValues*>(lParam));
        return 0;  // the focus set above stays
      case WM_COMMAND:
        return OnCommand(dlg, wParam);
      default:
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

bool ShowAttrDialog(HWND parent, mfs::TUnixAttrs& attrs, uint8_t& setmask, uint8_t& goal,
                    uint8_t minGoal, uint8_t maxGoal) {
  setmask = 0;
  AttrDialogValues v;
  v.parent = parent;
  v.mode = attrs.attr_mode;
  v.uid = attrs.attr_uid;
  v.gid = attrs.attr_gid;
  v.goal = goal;
  v.minGoal = minGoal;
  v.maxGoal = maxGoal;
  const INT_PTR r = DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(kAttrDialogId), parent,
                                    AttrDlgProc, reinterpret_cast<LPARAM>(&v));
  if (r != IDOK) return false;
  if (v.uid != attrs.attr_uid) {
    attrs.attr_uid = v.uid;
    setmask |= kSetMaskUid;
  }
  if (v.gid != attrs.attr_gid) {
    attrs.attr_gid = v.gid;
    setmask |= kSetMaskGid;
  }
  // Only the nine permission bits are the user's: setuid, setgid, sticky and the master's
  // flag bits above them go back as they came.
  if ((v.mode & kPermissionBits) != (attrs.attr_mode & kPermissionBits)) {
    attrs.attr_mode = uint16_t((attrs.attr_mode & ~kPermissionBits) | v.mode);
    setmask |= kSetMaskMode;
  }
  if (v.goal != 0) goal = v.goal;
  return true;
}

}  // namespace dolmen
