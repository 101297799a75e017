// Where the tool keeps its files on Linux, and the one way it creates them.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/state_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and puts it back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserStateFolderTest, FollowsXdgStateHomeThenHome) {
  {
    ScopedVariable state("XDG_STATE_HOME", "/srv/state");
    ScopedVariable home("HOME", "/home/ann");
    EXPECT_EQ(UserStateFolder(), fs::path("/srv/state/corvane"));
  }
  {
    // A relative XDG_STATE_HOME is ignored, as the XDG rules ask.
    ScopedVariable state("XDG_STATE_HOME", "state");
    ScopedVariable home("HOME", "/home/ann");
    EXPECT_EQ(UserStateFolder(), fs::path("/home/ann/.local/state/corvane"));
  }
  {
    ScopedVariable state("XDG_STATE_HOME", nullptr);
    ScopedVariable home("HOME", nullptr);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(UserStateFolder(), fs::path(entry->pw_dir) / ".local/state/corvane");
  }
}

class WriteNewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("corvane-new-file-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(WriteNewFileTest, WritesOnceForTheUserOnly) {
  const fs::path file = folder_ / "copy.json";
  std::string error;
  ASSERT_EQ(WriteNewFile(file, "first", error), NewFileResult::kWritten) << error;
  EXPECT_EQ(WriteNewFile(file, "second", error), NewFileResult::kExists);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WriteNewFileTest, AFileThatCannotBeCreatedSaysWhy) {
  std::string error;
  EXPECT_EQ(WriteNewFile(folder_ / "missing" / "copy.json", "x", error), NewFileResult::kFailed);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace corvane
