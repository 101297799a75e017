// The files a user names to the tool, on Linux: FIFOs and devices are refused without blocking,
// links are read through but never written through, and new files are the user's alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "device/user_files.h"
#include "scratch_folder.h"

namespace corvane::user_files_linux_test {
namespace {

namespace fs = std::filesystem;

class UserFilesLinuxTest : public testing::ScratchFolderTest {
 protected:
  UserFilesLinuxTest() : ScratchFolderTest("corvane-user-files-linux-") {}
};

// A FIFO with no writer would block an ordinary open for ever; /dev/zero would be read for ever.
TEST_F(UserFilesLinuxTest, FifosAndDevicesAreRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& file : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
    std::string refusal;
    EXPECT_EQ(ReadUserFile(file, 64 * 1024, refusal), std::nullopt) << file;
    EXPECT_EQ(refusal, kFileNotRegularText) << file;
  }
}

TEST_F(UserFilesLinuxTest, ALinkToARegularFileIsReadButALinkToAFifoIsNot) {
  fs::create_symlink(Write("copy.json", "{}"), dir_ / "link-to-copy");
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir_ / "link-to-fifo");
  std::string refusal;
  EXPECT_EQ(ReadUserFile(dir_ / "link-to-copy", 1024, refusal), "{}");
  EXPECT_EQ(ReadUserFile(dir_ / "link-to-fifo", 1024, refusal), std::nullopt);
  EXPECT_EQ(refusal, kFileNotRegularText);
}

TEST_F(UserFilesLinuxTest, AFileThatCannotBeLookedAtSaysWhy) {
  std::string refusal;
  EXPECT_EQ(ReadUserFile(Write("plain", "x") / "inside", 1024, refusal), std::nullopt);
  EXPECT_EQ(refusal, std::string(kFileUnreadableIntro) + "Not a directory");
}

TEST_F(UserFilesLinuxTest, ANewFileIsTheUsersAlone) {
  const mode_t old_mask = ::umask(022);
  std::string error;
  const auto created = NewUserFile::Create(dir_ / "trace", error);
  ::umask(old_mask);
  ASSERT_NE(created, nullptr) << error;
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "trace").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A link planted where the trace goes (in /tmp, by another user) must not make the tool write
// into the file it points to, nor create one where it points.
TEST_F(UserFilesLinuxTest, ASymbolicLinkIsRefusedAndWhatItNamesIsLeftAlone) {
  const fs::path target = Write("precious", "keep me");
  fs::create_symlink(target, dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"link", "dangling"}) {
    std::string error;
    EXPECT_EQ(NewUserFile::Create(dir_ / name, error), nullptr) << name;
    EXPECT_EQ(error, kFileIsLinkText) << name;
    EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
  }
  EXPECT_EQ(Content(target), "keep me");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(UserFilesLinuxTest, AFifoIsNeverOpenedForWriting) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  EXPECT_EQ(NewUserFile::Create(fifo, error), nullptr);
  EXPECT_EQ(error, kFileNotRegularText);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

TEST_F(UserFilesLinuxTest, AnotherNameOfTheReplacedFileKeepsItsContent) {
  const fs::path file = Write("trace", "recorded");
  fs::create_hard_link(file, dir_ / "other-name");
  std::string error;
  ASSERT_NE(NewUserFile::Create(file, error), nullptr) << error;
  EXPECT_EQ(Content(dir_ / "other-name"), "recorded");
  EXPECT_EQ(Content(file), "");
}

}  // namespace
}  // namespace corvane::user_files_linux_test
