// Where the tool keeps its files on Windows, and the one way it creates them.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/state_folder.h"

namespace corvane::state_folder_win32_test {
namespace {

namespace fs = std::filesystem;

// The test sets LOCALAPPDATA for the whole process and puts back the value it found at the end, so
// later tests see the variable as before.
TEST(UserStateFolderTest, IsCorvaneInLocalAppData) {
  const wchar_t* old = ::_wgetenv(L"LOCALAPPDATA");
  const std::wstring saved = old != nullptr ? old : L"";
  ::_wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\Ann\\AppData\\Local");
  // UserStateFolder is the variable's value with "Corvane" appended.
  EXPECT_EQ(UserStateFolder(), fs::path(L"C:\\Users\\Ann\\AppData\\Local\\Corvane"));
  ::_wputenv_s(L"LOCALAPPDATA", L"");
  // An empty variable gives an empty path rather than a folder relative to the working directory.
  EXPECT_EQ(UserStateFolder(), fs::path());
  ::_wputenv_s(L"LOCALAPPDATA", saved.c_str());
}

TEST(WriteNewFileTest, WritesOnceAndSaysWhyItCannot) {
  const fs::path folder = fs::temp_directory_path() / "corvane-new-file-win32";
  // Clears what an earlier run left, so the first write finds no file.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "copy.json";
  std::string error;
  ASSERT_EQ(WriteNewFile(file, "first", error), NewFileResult::kWritten) << error;
  // A second write to an existing file reports kExists and keeps the first contents, as the read
  // below checks.
  EXPECT_EQ(WriteNewFile(file, "second", error), NewFileResult::kExists);
  {
    std::ifstream in(file);  // closed before the folder goes: Windows keeps an open file
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first");
  }
  // WriteNewFile does not create a missing parent folder: the write fails and fills error.
  EXPECT_EQ(WriteNewFile(folder / "missing" / "copy.json", "x", error), NewFileResult::kFailed);
  EXPECT_NE(error, "");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane::state_folder_win32_test
