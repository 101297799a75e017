// The files a user names to the tool: what is read (regular files up to a bound), what is refused
// and why, and the files it creates for its output.

#include "device/user_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "scratch_folder.h"

namespace corvane::user_files_test {
namespace {

namespace fs = std::filesystem;

// The bound for every read below: 64 * 1024 = 65536 bytes, which SizeText names "64 KiB", the text
// the over-bound refusal carries.
constexpr std::uint64_t kBound = 64 * 1024;

// Each test gets its own scratch folder whose name starts with the given prefix; dir_, Write and
// Content used below come from ScratchFolderTest.
class UserFilesTest : public testing::ScratchFolderTest {
 protected:
  UserFilesTest() : ScratchFolderTest("corvane-user-files-") {}
};

// One read case: the bytes written to a regular file, and the exact refusal expected, or nullopt
// when the bytes must come back unchanged.
struct ReadCase {
  const char* name;
  std::string content;  // of a regular file
  std::optional<std::string> refusal;
};

class ReadUserFileTest : public UserFilesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadUserFileTest, ReadsARegularFileUpToTheBound) {
  const ReadCase& c = GetParam();
  const fs::path file = Write("file", c.content);
  std::string refusal;
  // The result says whether the file was read; on a refusal it is nullopt and the reason goes into
  // the out-parameter.
  const std::optional<std::string> read = ReadUserFile(file, kBound, refusal);
  if (c.refusal) {
    EXPECT_EQ(read, std::nullopt);
    EXPECT_EQ(refusal, *c.refusal);
  } else {
    EXPECT_EQ(read, c.content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadUserFileTest,
    ::testing::Values(ReadCase{"Empty", "", std::nullopt},
                      ReadCase{"WithNulAndLineEnds", std::string("a\0b\r\n", 5), std::nullopt},
                      ReadCase{"AtTheBound", std::string(kBound, 'x'), std::nullopt},
                      ReadCase{"OneBytePastTheBound", std::string(kBound + 1, 'x'),
                               "is larger than 64 KiB"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The same refusal string serves both calls, so the second check also shows a new refusal replaces
// the old one rather than adding to it.
TEST_F(UserFilesTest, AFolderOrAMissingFileIsRefusedByWhatItIs) {
  std::string refusal;
  EXPECT_EQ(ReadUserFile(dir_, kBound, refusal), std::nullopt);
  EXPECT_EQ(refusal, kFileIsFolderText);
  EXPECT_EQ(ReadUserFile(dir_ / "missing", kBound, refusal), std::nullopt);
  EXPECT_EQ(refusal, kFileMissingText);
}

// A whole multiple takes the largest unit that divides it: 1536 KiB is 1.5 MiB, so it stays in
// KiB; 1000 is no multiple of 1024, so it stays in bytes, and 1 takes the singular.
TEST(SizeTextTest, NamesWholeKibibytesAndMebibytes) {
  EXPECT_EQ(SizeText(64 * 1024), "64 KiB");
  EXPECT_EQ(SizeText(16 * 1024 * 1024), "16 MiB");
  EXPECT_EQ(SizeText(1536 * 1024), "1536 KiB");
  EXPECT_EQ(SizeText(1000), "1000 bytes");
  EXPECT_EQ(SizeText(1), "1 byte");
}

// The inner scope destroys the NewUserFile before the last check, so what was written must outlast
// it; an empty Write still reports success.
TEST_F(UserFilesTest, ANewFileReplacesARegularFileAndKeepsWhatWasWritten) {
  const fs::path file = Write("trace", "an older trace\n");
  std::string error;
  {
    std::unique_ptr<NewUserFile> created = NewUserFile::Create(file, error);
    ASSERT_NE(created, nullptr) << error;
    EXPECT_EQ(Content(file), "") << "a new file, not the old one appended to";
    EXPECT_TRUE(created->Write("line 1\n"));
    EXPECT_TRUE(created->Write(""));
    EXPECT_TRUE(created->Write("line 2\n"));
    EXPECT_EQ(Content(file), "line 1\nline 2\n") << "written as it goes";
  }
  EXPECT_EQ(Content(file), "line 1\nline 2\n");
}

TEST_F(UserFilesTest, AFolderIsNeverReplaced) {
  fs::create_directory(dir_ / "folder");
  std::string error;
  EXPECT_EQ(NewUserFile::Create(dir_ / "folder", error), nullptr);
  EXPECT_EQ(error, kFileIsFolderText);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

// Only the start of the error is checked against kFileUnwritableIntro; the rest of the message is
// not.
TEST_F(UserFilesTest, AFileInAMissingFolderCannotBeWritten) {
  std::string error;
  EXPECT_EQ(NewUserFile::Create(dir_ / "missing" / "trace", error), nullptr);
  EXPECT_THAT(error, ::testing::StartsWith(std::string(kFileUnwritableIntro)));
}

// Fails every write after the first `good` ones.
class FailingFile final : public NewUserFile {
 public:
  explicit FailingFile(std::string& written, int good) : written_(written), good_(good) {}
  bool Write(std::string_view bytes) override {
    // good_ counts down on each call, so with good 1 the first write succeeds and every later one
    // fails without appending anything.
    if (good_-- <= 0) return false;
    written_.append(bytes);
    return true;
  }

 private:
  std::string& written_;
  int good_;
};

// The buffer holds output until a flush; after one failed write, clearing the stream's state does
// not revive it, and the third line never reaches the file.
TEST(UserFileStreamBufferTest, WritesWhenFlushedAndGoesBadAfterAFailedWrite) {
  std::string written;
  UserFileStreamBuffer buffer(std::make_unique<FailingFile>(written, 1));
  std::ostream out(&buffer);
  out << "first line\n";
  EXPECT_EQ(written, "") << "held until the stream is flushed";
  out.flush();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(written, "first line\n");
  out << "second line\n";
  out.flush();
  EXPECT_FALSE(out.good());
  out.clear();
  out << "third line\n";
  out.flush();
  EXPECT_FALSE(out.good()) << "a failed file stays failed";
  EXPECT_EQ(written, "first line\n");
}

// 200 lines of 1001 bytes, 200200 bytes in all, are more than the buffer holds, so it must pass
// bytes on as it fills; the end of the scope writes what remains.
TEST(UserFileStreamBufferTest, PassesOnMoreThanItsBufferHolds) {
  std::string written;
  {
    UserFileStreamBuffer buffer(std::make_unique<FailingFile>(written, 1000));
    std::ostream out(&buffer);
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) out << line << '\n';
  }
  EXPECT_EQ(written.size(), 200u * 1001u) << "everything, the rest when it is destroyed";
}

}  // namespace
}  // namespace corvane::user_files_test
