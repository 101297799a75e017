#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>

#include "app/library_search.h"
#include "app/win32/system_library_win32.h"

namespace corvane::win32::library_search_win32_test {
namespace {

constexpr wchar_t kPlantedLibrary[] = L"corvane_planted.dll";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  return Lower(std::wstring(path, length));
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return Lower(std::wstring(folder, length));
}

// The planted library is found where it lies, so that the next test means something. It is
// unloaded again: a library already loaded is found by its name wherever the search would look.
// The limit holds for the rest of the process, so this test comes first.
TEST(LibrarySearchTest, WithoutTheLimitALibraryBesideTheProgramIsLoaded) {
  const HMODULE planted = ::LoadLibraryW(kPlantedLibrary);
  ASSERT_NE(planted, nullptr);
  ::FreeLibrary(planted);
}

TEST(LibrarySearchTest, WithTheLimitALibraryBesideTheProgramIsNotLoaded) {
  LimitLibrarySearchToSystemFolder();
  EXPECT_EQ(::LoadLibraryW(kPlantedLibrary), nullptr);
}

TEST(LibrarySearchTest, SystemLibrariesComeFromTheSystemFolderOnly) {
  EXPECT_EQ(LoadSystemLibrary(kPlantedLibrary), nullptr);
  for (const wchar_t* name : {L"winmm.dll", L"comctl32.dll"}) {
    const HMODULE module = LoadSystemLibrary(name);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(ModulePath(module), SystemFolder() + L"\\" + Lower(name));
  }
  using TimePeriodFunction = UINT(WINAPI*)(UINT);
  EXPECT_NE(SystemLibraryFunction<TimePeriodFunction>(L"winmm.dll", "timeBeginPeriod"), nullptr);
  EXPECT_EQ(SystemLibraryFunction<TimePeriodFunction>(L"winmm.dll", "NoSuchFunction"), nullptr);
}

}  // namespace
}  // namespace corvane::win32::library_search_win32_test
