#pragma once

// Runs one of our programs as a user or a script would, and keeps what it printed and its exit
// code.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;

  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string LastLine() const {
    const auto lines = OutLines();
    return lines.empty() ? std::string() : lines.back();
  }
};

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `program` with `arguments` (shell words), standard input from /dev/null: no terminal. Its
// output passes through files in `dir`. `environment` (shell words such as "NAME='value'") is set
// for the program alone.
inline ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                             const std::filesystem::path& dir,
                             const std::string& environment = "") {
  const std::filesystem::path out = dir / "out";
  const std::filesystem::path err = dir / "err";
  const std::string command = environment + " '" + program + "' " + arguments + " >'" +
                              out.string() + "' 2>'" + err.string() + "' </dev/null";
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// A fixture with a fresh folder for each test, removed afterwards.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's names hold a '/': one folder per test, not a folder in a folder that
    // TearDown would leave behind.
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-test-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

}  // namespace corvane::testing
