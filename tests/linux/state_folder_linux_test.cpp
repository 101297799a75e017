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

namespace corvane::state_folder_linux_test {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and puts it back afterwards.
class ScopedVariable {
 public:
  // A null value unsets the variable for the object's lifetime.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // old_ stays empty for an unset variable, so the destructor unsets it again.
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
  // No copies, so the variable is put back exactly once.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Not owned; the callers pass string literals, which outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

// The state folder holds copies of enclosures' identities: only the user may look into it. A
// folder that exists keeps the rights its owner gave it.
TEST(CreateStateFolderTest, CreatesTheMissingFoldersForTheUserAlone) {
  // The process id keeps concurrent runs out of each other's folders.
  const fs::path root =
      fs::temp_directory_path() / ("corvane-state-folder-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // root is set to 0755 so the test can see that CreateStateFolder leaves an existing folder's
  // rights as they were.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Under umask 022 the folders created still come out 0700. The old mask is put back before the
  // checks, so later tests are unaffected.
  const mode_t old_mask = ::umask(022);
  std::string error;
  const bool created = CreateStateFolder(root / "state" / "corvane", error);
  // A second call on folders that now exist also succeeds.
  const bool again = CreateStateFolder(root / "state" / "corvane", error);
  ::umask(old_mask);
  EXPECT_TRUE(created) << error;
  EXPECT_TRUE(again) << error;
  const auto mode = [](const fs::path& folder) {
    struct stat info {};
    EXPECT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // Masking with 07777 compares the setuid, setgid and sticky bits as well.
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(root / "state"), 0700u);
  EXPECT_EQ(mode(root / "state" / "corvane"), 0700u);
  EXPECT_EQ(mode(root), 0755u);

  // A regular file stands where a folder is asked for: the call fails both for the file itself and
  // for a path beneath it.
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(CreateStateFolder(root / "file", error));
  EXPECT_FALSE(CreateStateFolder(root / "file" / "corvane", error));
  // error holds the reason from the last failing call.
  EXPECT_EQ(error, "Not a directory");
  fs::remove_all(root);
}

TEST(UserStateFolderTest, FollowsXdgStateHomeThenHome) {
  {
    ScopedVariable state("XDG_STATE_HOME", "/srv/state");
    ScopedVariable home("HOME", "/home/ann");
    // XDG_STATE_HOME is taken first, and HOME is then unused.
    EXPECT_EQ(UserStateFolder(), fs::path("/srv/state/corvane"));
  }
  {
    // A relative XDG_STATE_HOME is ignored, as the XDG rules ask.
    ScopedVariable state("XDG_STATE_HOME", "state");
    ScopedVariable home("HOME", "/home/ann");
    EXPECT_EQ(UserStateFolder(), fs::path("/home/ann/.local/state/corvane"));
  }
  {
    // With both variables unset, the home folder comes from the password database.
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
    // The test name and process id give each test its own folder.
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
  // An existing file is left as it was: kExists, and its content stays "first".
  EXPECT_EQ(WriteNewFile(file, "second", error), NewFileResult::kExists);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The new file is readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WriteNewFileTest, AFileThatCannotBeCreatedSaysWhy) {
  std::string error;
  // The missing parent folder is not created, and error holds the reason.
  EXPECT_EQ(WriteNewFile(folder_ / "missing" / "copy.json", "x", error), NewFileResult::kFailed);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

std::string Content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  // lstat reports a link itself, not what it points to.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(WriteNewFileTest, TheFolderAndWhatIsAppendedOrReplacedInItAreTheUsersAlone) {
  const fs::path state = folder_ / "state" / "corvane";
  std::string error;
  ASSERT_TRUE(MakeStateFolder(state, error)) << error;
  EXPECT_EQ(ModeOf(state), 0700u);
  // A folder that an older version made with the default rights is narrowed.
  ::chmod(state.c_str(), 0755);
  ASSERT_TRUE(MakeStateFolder(state, error)) << error;
  EXPECT_EQ(ModeOf(state), 0700u);

  const fs::path history = state / "history.jsonl";
  ASSERT_TRUE(AppendToFile(history, "one\n", error)) << error;
  ASSERT_TRUE(AppendToFile(history, "two\n", error)) << error;
  EXPECT_EQ(Content(history), "one\ntwo\n");
  EXPECT_EQ(ModeOf(history), 0600u);
  // Replacing keeps the mode 0600 and leaves no ".new" file behind.
  ASSERT_TRUE(ReplaceStateFile(history, "three\n", error)) << error;
  EXPECT_EQ(Content(history), "three\n");
  EXPECT_EQ(ModeOf(history), 0600u);
  EXPECT_FALSE(fs::exists(state / "history.jsonl.new"));

  std::string read;
  // The limit is inclusive: 6 bytes read under a limit of 6 fail under 5. A missing file is
  // kMissing, apart from kFailed.
  EXPECT_EQ(ReadStateFile(history, 6, read, error), ReadFileResult::kRead);
  EXPECT_EQ(read, "three\n");
  EXPECT_EQ(ReadStateFile(history, 5, read, error), ReadFileResult::kFailed);
  EXPECT_EQ(error, "it is longer than 5 bytes");
  EXPECT_EQ(ReadStateFile(state / "none", 5, read, error), ReadFileResult::kMissing);
}

TEST_F(WriteNewFileTest, NothingIsWrittenOrReadThroughALinkNorIntoAnythingButARegularFile) {
  const fs::path state = folder_ / "corvane";
  std::string error;
  ASSERT_TRUE(MakeStateFolder(state, error)) << error;
  const fs::path target = folder_ / "someone-elses-file";
  std::ofstream(target) << "theirs";
  const fs::path history = state / "history.jsonl";
  // history.jsonl is a link to a file outside the state folder.
  fs::create_symlink(target, history);

  EXPECT_FALSE(AppendToFile(history, "entry\n", error));
  EXPECT_EQ(error, "it is a link, which this tool does not follow");
  EXPECT_FALSE(ReplaceStateFile(history, "entry\n", error));
  EXPECT_EQ(error, "it is a link, which this tool does not follow");
  std::string read;
  EXPECT_EQ(ReadStateFile(history, 100, read, error), ReadFileResult::kFailed);
  // The link target keeps its content, and the link itself stays in place.
  EXPECT_EQ(Content(target), "theirs");
  EXPECT_TRUE(fs::is_symlink(history));

  // A fifo would block a reader, and is no file of the tool's.
  const fs::path fifo = state / "fifo";
  // A fifo is refused by both append and read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(AppendToFile(fifo, "entry\n", error));
  EXPECT_EQ(error, "it is not a regular file");
  EXPECT_EQ(ReadStateFile(fifo, 100, read, error), ReadFileResult::kFailed);

  // The folder itself as a link to another one is refused too.
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, folder_ / "linked");
  // A state folder path that is itself a link is refused as well.
  EXPECT_FALSE(MakeStateFolder(folder_ / "linked", error));
  EXPECT_EQ(error, "it is a link, which this tool does not follow");
}

}  // namespace
}  // namespace corvane::state_folder_linux_test
