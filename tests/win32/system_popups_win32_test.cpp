// The pop-up cleanup after each update check: which Windows versions it runs on, how it asks for
// the version, and what it does to a "Microsoft Windows" dialog.

#include "app/win32/system_popups_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.h"

namespace corvane::win32::system_popups_win32_test {
namespace {

struct VersionCase {
  const char* name;
  std::optional<WindowsVersion> version;
  bool closes;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class PopupVersionRuleTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(PopupVersionRuleTest, ClosesPopupsOnWindows7AndLater) {
  EXPECT_EQ(ClosesSystemPopupsOn(GetParam().version), GetParam().closes);
}

INSTANTIATE_TEST_SUITE_P(Versions, PopupVersionRuleTest,
                         ::testing::Values(VersionCase{"Xp", WindowsVersion{5, 1}, false},
                                           VersionCase{"Vista", WindowsVersion{6, 0}, false},
                                           VersionCase{"Seven", WindowsVersion{6, 1}, true},
                                           VersionCase{"Eight", WindowsVersion{6, 2}, true},
                                           VersionCase{"EightPointOne", WindowsVersion{6, 3}, true},
                                           VersionCase{"LaterSix", WindowsVersion{6, 4}, true},
                                           VersionCase{"Ten", WindowsVersion{10, 0}, true},
                                           VersionCase{"TenPointOne", WindowsVersion{10, 1}, false},
                                           VersionCase{"Unknown", std::nullopt, false}),
                         CaseName);

// Stand-ins for GetVersionExA: they note the record size each call offered.
std::vector<DWORD> offered;

BOOL WINAPI AnswersOnlyThePlainRecord(OSVERSIONINFOA* info) {
  offered.push_back(info->dwOSVersionInfoSize);
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return FALSE;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  return TRUE;
}

BOOL WINAPI AnswersNothing(OSVERSIONINFOA* info) {
  offered.push_back(info->dwOSVersionInfoSize);
  return FALSE;
}

TEST(QueryWindowsVersionTest, AsksWithTheExtendedRecordThenThePlainOne) {
  offered.clear();
  const std::optional<WindowsVersion> version = QueryWindowsVersion(AnswersOnlyThePlainRecord);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->major, 6u);
  EXPECT_EQ(version->minor, 1u);
  EXPECT_EQ(offered, (std::vector<DWORD>{156, 148}));

  offered.clear();
  EXPECT_FALSE(QueryWindowsVersion(AnswersNothing).has_value());
  EXPECT_EQ(offered, (std::vector<DWORD>{156, 148}));
}

// A dialog of the pop-up's class and title that counts the close requests it gets and stays open.
int close_requests = 0;

INT_PTR CALLBACK CountingDialog(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) {
    ++close_requests;
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

HWND OpenPopup(const wchar_t* title) {
  // A dialog template with no controls; its class is the dialog class "#32770".
  struct alignas(DWORD) Template {
    DLGTEMPLATE dialog;
    WORD menu, window_class;
    wchar_t title[32];
  } popup{};
  popup.dialog.style = WS_POPUP | WS_CAPTION;
  popup.dialog.cx = 100;
  popup.dialog.cy = 50;
  lstrcpynW(popup.title, title, 32);
  return ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), &popup.dialog, nullptr,
                                      CountingDialog, 0);
}

int CloseRequestsAfterCleanup(const wchar_t* title) {
  close_requests = 0;
  const HWND popup = OpenPopup(title);
  EXPECT_NE(popup, nullptr);
  CloseSystemPopups();
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  ::DestroyWindow(popup);
  return close_requests;
}

TEST(CloseSystemPopupsTest, AsksTheWindowsPopupToClose101TimesAndLeavesOtherDialogsAlone) {
  ASSERT_TRUE(ClosesSystemPopupsOn(QueryWindowsVersion())) << "the desktop is older than 7";
  // The pop-up stays open, so every attempt finds it.
  EXPECT_EQ(CloseRequestsAfterCleanup(L"Microsoft Windows"), 101);
  EXPECT_EQ(CloseRequestsAfterCleanup(L"Corvane Update Tool"), 0);
}

}  // namespace
}  // namespace corvane::win32::system_popups_win32_test
