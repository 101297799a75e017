#pragma once

// A test fixture with a folder of the test's own under the system's temporary folder: made before
// each test, removed with everything in it after, and named after the test (and the time, so that
// runs side by side never share one).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace corvane::testing {

class ScratchFolderTest : public ::testing::Test {
 protected:
  // `prefix` begins the folder's name: "corvane-user-files-".
  explicit ScratchFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: "Reads/0"
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + name + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `content` to the file `name` in the folder and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) {
    const std::filesystem::path file = dir_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  static std::string Content(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace corvane::testing
