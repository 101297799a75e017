// What the window's executables carry for Windows: the manifest that the loader reads, the version
// resource that names the program, and the icon.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/win32/utf16_win32.h"
#include "app/window_texts.h"
#include "case_name.h"

namespace corvane::win32::window_programs_win32_test {
namespace {

// Beside the tests' build folder (tests/CMakeLists.txt).
std::wstring ProgramPath(const char* relative) {
  // The path of the running test executable; a failed call leaves the zeroed buffer, so the path
  // starts empty.
  wchar_t own[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own);
  // Cuts after the last backslash to keep the test executable's folder; with no backslash, npos +
  // 1 wraps to 0 and the path is emptied.
  path.resize(path.find_last_of(L'\\') + 1);
  return path + Utf16(relative);
}

// Maps one built executable for reading its resources and owns the module handle. Copying is
// deleted so the handle is freed only once, in the destructor.
class Program {
 public:
  explicit Program(const char* relative)
      : module_(::LoadLibraryExW(ProgramPath(relative).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Program() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool loaded() const { return module_ != nullptr; }

  // The view points into the mapped module and stays valid only while this Program lives; a
  // missing resource gives an empty view.
  std::string_view Resource(LPCWSTR name, LPCWSTR type) const {
    const HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    const void* data = ::LockResource(::LoadResource(module_, found));
    return {static_cast<const char*>(data), ::SizeofResource(module_, found)};
  }

  std::string VersionString(const wchar_t* key) const {
    // Version resource 1 (type 16 is RT_VERSION).
    const std::string_view block = Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    if (block.empty()) return {};
    // VerQueryValue wants a copy it may write into.
    std::string copy(block);
    wchar_t* value = nullptr;
    UINT length = 0;
    // The string table under language 0409 and code page 04B0.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (!::VerQueryValueW(copy.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        length == 0) {
      return {};
    }
    // For string values the length includes the terminating null, so length - 1 drops it; the
    // length == 0 check above keeps this from wrapping.
    return Utf8(std::wstring_view(value, length - 1));
  }

 private:
  HMODULE module_;
};

struct ProgramCase {
  const char* name;
  const char* relative_path;
  const char* execution_level;
  std::string_view description;
};

// Lets the test output name a case by its name rather than its bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class WindowProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(WindowProgramTest, CarriesItsManifestVersionAndIcon) {
  const ProgramCase& c = GetParam();
  const Program program(c.relative_path);
  ASSERT_TRUE(program.loaded()) << c.relative_path;

  // Manifest resource 1 (type 24 is RT_MANIFEST); an empty view leaves an empty string, which
  // fails the first check.
  const std::string manifest(program.Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)));
  // The product asks for administrator rights and the demo runs with the caller's rights.
  EXPECT_NE(manifest.find(std::string("level=\"") + c.execution_level + "\" uiAccess=\"false\""),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  // Classic controls: no dependency on the visual styles' common controls.
  EXPECT_EQ(manifest.find("<dependency"), std::string::npos);
  EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);

  EXPECT_EQ(program.VersionString(L"FileDescription"), c.description);
  EXPECT_EQ(program.VersionString(L"ProductName"), kWindowCaption);
  // Type 14 is RT_GROUP_ICON; CROSS is looked up under the custom type name PNG.
  EXPECT_FALSE(program.Resource(L"MAINICON", MAKEINTRESOURCEW(14)).empty());
  EXPECT_FALSE(program.Resource(L"CROSS", L"PNG").empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowProgramTest,
                         ::testing::Values(ProgramCase{"Product", CORVANE_WINDOW_PROGRAM,
                                                       "requireAdministrator", kApplicationTitle},
                                           ProgramCase{
                                               "Demo", CORVANE_WINDOW_DEMO_PROGRAM, "asInvoker",
                                               "CORVANE Update Tool demo (simulated enclosures)"}),
                         CaseName);

// A user downloads the product itself: pictures that travel compressed and a build without
// symbols keep it within 3 MB.
TEST(WindowProgramSizeTest, TheProductIsAtMostThreeMegabytes) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  ASSERT_TRUE(::GetFileAttributesExW(ProgramPath(CORVANE_WINDOW_PROGRAM).c_str(),
                                     GetFileExInfoStandard, &attributes));
  // The file size comes in two 32-bit halves.
  const std::uint64_t size =
      std::uint64_t{attributes.nFileSizeHigh} << 32 | attributes.nFileSizeLow;
  // Three megabytes counted in decimal: 3,000,000 bytes.
  EXPECT_LE(size, 3'000'000u);
}

}  // namespace
}  // namespace corvane::win32::window_programs_win32_test
