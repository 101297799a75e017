// The notice of a signal that comes during an update: how long the update still takes, from the
// pace of its download, written without allocating.

#include "app/stop_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace corvane::stop_signals_test {
namespace {

std::string Notice(const StopNotice& notice, std::int64_t now_ms) {
  std::array<char, 512> buffer{};
  return std::string(buffer.data(), notice.Format(buffer, "corvane-fw", now_ms));
}

std::string Expected(std::string_view time) {
  return "corvane-fw" + std::string(kStopNoticeIntro) + std::string(time) +
         std::string(kStopNoticeOutro);
}

TEST(StopNoticeTest, KnowsNothingBeforeTheFirstPiece) {
  StopNotice notice;
  notice.Start(1000);
  EXPECT_EQ(notice.SecondsLeft(5000), -1);
  EXPECT_EQ(Notice(notice, 5000), Expected(kStopNoticeUnknown));
}

TEST(StopNoticeTest, TakesTheRestOfTheDownloadAtItsPaceAndTheReadBackAsLongAsTheDownload) {
  StopNotice notice;
  notice.Start(0);
  notice.Progress(0, 2'000);    // the download starts after the block was read
  notice.Progress(25, 12'000);  // a quarter in 10 s: 40 s in all, 30 s of it left
  EXPECT_EQ(notice.SecondsLeft(12'000), 70);
  EXPECT_EQ(notice.SecondsLeft(22'000), 60) << "time goes on between pieces";
  EXPECT_EQ(Notice(notice, 12'000), Expected("about 70 seconds"));
  notice.Progress(100, 42'000);  // the read-back is left, as long as the download
  EXPECT_EQ(notice.SecondsLeft(42'000), 40);
}

TEST(StopNoticeTest, ASecondAttemptMeasuresItsOwnPace) {
  StopNotice notice;
  notice.Start(0);
  notice.Progress(0, 0);
  notice.Progress(50, 1'000);
  notice.Progress(0, 60'000);
  EXPECT_EQ(notice.SecondsLeft(60'000), -1);
  notice.Progress(50, 70'000);
  EXPECT_EQ(notice.SecondsLeft(70'000), 30);
}

TEST(StopNoticeTest, SaysMinutesForLongWaitsAndAFewSecondsAtTheEnd) {
  StopNotice notice;
  notice.Start(0);
  notice.Progress(0, 0);
  notice.Progress(10, 60'000);  // 600 s of download, 540 left, then 600 of read-back
  EXPECT_EQ(Notice(notice, 60'000), Expected("about 19 minutes"));
  notice.Progress(100, 600'000);
  EXPECT_EQ(Notice(notice, 1'198'000), Expected(kStopNoticeFewSeconds));
  EXPECT_EQ(notice.SecondsLeft(5'000'000), 1) << "never less than a second while it runs";
}

TEST(StopNoticeTest, ANoticeThatDoesNotFitIsCutNotOverrun) {
  StopNotice notice;
  std::array<char, 16> buffer{};
  EXPECT_EQ(notice.Format(std::span<char>(buffer).first(12), "corvane-fw", 0), 12u);
  EXPECT_EQ(buffer[12], '\0');
}

}  // namespace
}  // namespace corvane::stop_signals_test
