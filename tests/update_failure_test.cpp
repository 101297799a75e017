// How an update's result is put into words: the reason with what the device said, whether
// anything was written, and the advice for the family, the step and the front end.

#include "app/update_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/update_failure_texts.h"
#include "case_name.h"
#include "device/chip_identification.h"
#include "device/transfer_limit.h"

namespace corvane::update_failure_test {
namespace {

// A request the bridge answered with SCSI status 2 and the given sense. The expected texts show it
// as "status 02h, sense KK/AA/QQ" followed by the name of the key.
RequestReport Refused(std::uint8_t operation_code, SenseData sense) {
  RequestReport report;
  report.operation_code = operation_code;
  report.end = RequestEnd::kStatus;
  report.scsi_status = 2;
  report.length = 1024;
  report.sense = sense;
  return report;
}

// A request that never reached the device and failed on the platform with the given error code;
// the texts say "the computer could not send it (error N)".
RequestReport Failed(std::uint8_t operation_code, std::uint32_t error) {
  RequestReport report;
  report.operation_code = operation_code;
  report.end = RequestEnd::kPlatform;
  report.platform_error = error;
  report.length = 1024;
  return report;
}

// Starts from RefusedAt for the step and family, then sets whether firmware went out and which
// request failed. Cases with written false expect kNothingWrittenText, or kOnlyBlockRewrittenText
// when the block was rewritten.
UpdateResult Stopped(UpdateStep step, std::uint8_t family, bool written,
                     std::optional<RequestReport> request = std::nullopt) {
  UpdateResult result = RefusedAt(step, family);
  result.written = written;
  result.request = request;
  return result;
}

// A stop at one piece of the firmware download, always after writing began, with the attempt and
// piece number shown in the reason.
UpdateResult AtPiece(std::uint8_t family, int attempt, std::uint32_t piece,
                     std::optional<RequestReport> request) {
  UpdateResult result = Stopped(UpdateStep::kPiece, family, true, request);
  result.attempt = attempt;
  result.piece = piece;
  // These are the piece totals the texts print: "of 65" for KTB716 and "of 49" for KTB704.
  result.piece_count = family == kFamilyKtb716 ? 65 : 49;
  return result;
}

// Both joins two texts with one blank, the way the expected advice pairs a run-again text with the
// family's advice.
std::string S(std::string_view text) { return std::string(text); }
std::string Both(std::string_view first, std::string_view second) {
  return S(first) + " " + S(second);
}

// One result and front end, with the three parts of the explanation expected for them.
struct WordsCase {
  const char* name;
  UpdateResult result;
  FrontEnd front_end;
  UpdateExplanation words;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class ExplainUpdateTest : public ::testing::TestWithParam<WordsCase> {};

// Each part is compared on its own so a failure shows whether the reason, the written text or the
// advice differs.
TEST_P(ExplainUpdateTest, SaysWhyWhatWasWrittenAndWhatToDoNow) {
  const WordsCase& c = GetParam();
  const UpdateExplanation words = ExplainUpdate(c.result, c.front_end);
  EXPECT_EQ(words.reason, c.words.reason);
  EXPECT_EQ(words.written, c.words.written);
  EXPECT_EQ(words.advice, c.words.advice);
}

// Offset 5220 is expected as "0x001464" (5220 = 0x1464, padded to six digits), and attempt 2 adds
// "in the second of two attempts".
UpdateResult Comparison(std::uint8_t family = kFamilyKtb716) {
  UpdateResult result = Stopped(UpdateStep::kComparison, family, true);
  result.attempt = 2;
  result.difference_offset = 5220;
  return result;
}

// The descriptor shows as "offset boundary FFh, capacity 66560 bytes". With written false but
// block_rewritten true, the written text is kOnlyBlockRewrittenText rather than the
// nothing-written one.
UpdateResult UnusableDescriptor() {
  UpdateResult result = Stopped(UpdateStep::kDescriptor, kFamilyKtb716, false);
  result.attempt = 2;
  result.descriptor = DescriptorReport{0xFF, 66560};
  result.block_rewritten = true;
  return result;
}

// The request has no end set: only 2 of its 4 bytes moved, and the reason says exactly that
// instead of naming a status or error.
UpdateResult ShortDescriptor() {
  RequestReport cut;
  cut.operation_code = 0x3C;
  cut.length = 4;
  cut.moved = 2;
  UpdateResult result = Stopped(UpdateStep::kDescriptor, kFamilyKtb704, false, cut);
  result.attempt = 2;
  return result;
}

// In loader mode the reason carries "(try N of 3)"; attempt 1 itself adds no attempt wording.
UpdateResult LoaderTry(int loader_try) {
  UpdateResult result = AtPiece(kFamilyKtb716, 1, 1, Refused(0x3B, {0x0B, 0, 0}));
  result.loader_mode = true;
  result.loader_try = loader_try;
  return result;
}

// Unlike the firmware comparison, this offset is printed as a decimal byte number ("at byte 511").
UpdateResult BlockDiffers() {
  UpdateResult result = Stopped(UpdateStep::kBlockReRead, kFamilyKtb716, true);
  result.attempt = 2;
  result.difference_offset = 511;
  return result;
}

// Reuses the piece setup and then moves it to the read-back step. All pieces are in by then, so
// the expected written text is kNotVerifiedText and the case is outside the fatal window.
UpdateResult ReadBackCut(std::uint8_t family) {
  UpdateResult result = AtPiece(family, 1, 12, Failed(0x3C, 1167));
  result.step = UpdateStep::kReadBack;
  return result;
}

// The charge is printed as "10 %", with a blank before the sign.
UpdateResult Battery() {
  UpdateResult result = RefusedAt(UpdateStep::kPower, kFamilyKtb716);
  result.battery_percent = 10;
  return result;
}

// A 32768-byte adapter maximum, below the 65536-byte loader download it is compared with.
UpdateResult AdapterLimit() {
  UpdateResult result = RefusedAt(UpdateStep::kAdapterLimit, kFamilyKtb716);
  result.adapter_limit = 32768;
  return result;
}

// The fault text is quoted verbatim after a colon, and the reason adds no full stop after it.
UpdateResult Image() {
  UpdateResult result = RefusedAt(UpdateStep::kImages, kFamilyKtb716);
  result.image_fault = "KTB716_ROM_MFG: size is 65535 bytes, must be 65536 bytes";
  return result;
}

// The refusal wording for sense 0B/00/00, shared by every case that uses it.
const std::string kAborted =
    "the bridge refused it (SCSI status 02h, sense 0B/00/00: aborted command)";

// Both a completed update and a default UpdateResult expect an empty explanation. In the other
// cases, the family and the step together choose the advice. A KTB716 cut or refused during the
// pieces is pointed at loader mode. A KTB704 is told to keep its power, or that a cut is fatal and
// needs repair. A stop before any firmware went out only asks for a reconnect. The front end
// changes only the run-again text (window or command line), never the reason.
INSTANTIATE_TEST_SUITE_P(
    Results, ExplainUpdateTest,
    ::testing::Values(
        WordsCase{"Complete", CompletedUpdate(kFamilyKtb716), FrontEnd::kWindow, {}},
        WordsCase{"NotRun", UpdateResult{}, FrontEnd::kWindow, {}},
        // After writing began, a KTB716 runs the update again or comes back in loader mode.
        WordsCase{
            "Ktb716PieceRefusedOnTheCommandLine",
            AtPiece(kFamilyKtb716, 2, 21, Refused(0x3B, {0x0B, 0x00, 0x00})),
            FrontEnd::kCommandLine,
            {"Writing the firmware stopped at piece 21 of 65 in the second of two attempts: " +
                 kAborted + ".",
             S(kPartlyWrittenText), Both(kRunAgainNowCommandLine, kKtb716LoaderModeAdvice)}},
        WordsCase{"Ktb716PieceRefusedInTheWindow",
                  AtPiece(kFamilyKtb716, 1, 3, Refused(0x3B, {0x05, 0x26, 0x00})),
                  FrontEnd::kWindow,
                  {"Writing the firmware stopped at piece 3 of 65: the bridge refused it (SCSI "
                   "status 02h, sense 05/26/00: illegal request).",
                   S(kPartlyWrittenText), Both(kRunAgainNowWindow, kKtb716LoaderModeAdvice)}},
        // A KTB704 must keep its power: it has no loader mode to come back in.
        WordsCase{"Ktb704PieceRefused",
                  AtPiece(kFamilyKtb704, 2, 1, Refused(0x3B, {0x0B, 0x00, 0x00})),
                  FrontEnd::kWindow,
                  {"Writing the firmware stopped at piece 1 of 49 in the second of two attempts: " +
                       kAborted + ".",
                   S(kPartlyWrittenText), Both(kRunAgainNowWindow, kKtb704KeepPoweredAdvice)}},
        WordsCase{"Ktb716Unplugged",
                  AtPiece(kFamilyKtb716, 1, 31, Failed(0x3B, 1167)),
                  FrontEnd::kCommandLine,
                  {"Writing the firmware stopped at piece 31 of 65: the computer could not send it "
                   "(error 1167).",
                   S(kPartlyWrittenGoneText), S(kKtb716GoneAdvice)}},
        // Cut off in the middle of its download, a KTB704 cannot start again once it has lost its
        // power: the user is told so, and what is left to do.
        WordsCase{"Ktb704Unplugged",
                  AtPiece(kFamilyKtb704, 1, 31, Failed(0x3B, 1167)),
                  FrontEnd::kCommandLine,
                  {"Writing the firmware stopped at piece 31 of 49: the computer could not send it "
                   "(error 1167).",
                   S(kPartlyWrittenGoneText), Both(kKtb704CutFatalAdvice, kKtb704RepairAdvice)}},
        WordsCase{"Ktb704UnpluggedDuringTheLastPiece",
                  AtPiece(kFamilyKtb704, 2, 49, Failed(0x3B, 1167)),
                  FrontEnd::kWindow,
                  {"Writing the firmware stopped at piece 49 of 49 in the second of two attempts: "
                   "the computer could not send it (error 1167).",
                   S(kPartlyWrittenGoneText), Both(kKtb704CutFatalAdvice, kKtb704RepairAdvice)}},
        // Once every piece is in, the firmware is whole: a cut in the read-back is recovered.
        WordsCase{"Ktb704UnpluggedDuringTheReadBack",
                  ReadBackCut(kFamilyKtb704),
                  FrontEnd::kWindow,
                  {"Reading the firmware back to verify it stopped at piece 12 of 49: the computer "
                   "could not send it (error 1167).",
                   S(kNotVerifiedText), S(kKtb704GoneAdvice)}},
        WordsCase{"LoaderPieceOnItsThirdTry",
                  LoaderTry(3),
                  FrontEnd::kCommandLine,
                  {"Writing the firmware stopped at piece 1 of 65 (try 3 of 3): " + kAborted + ".",
                   S(kPartlyWrittenText), Both(kRunAgainNowCommandLine, kKtb716LoaderModeAdvice)}},
        WordsCase{"Comparison",
                  Comparison(),
                  FrontEnd::kCommandLine,
                  {"The firmware read back from the bridge differs from the one sent, first at "
                   "offset 0x001464 in the second of two attempts.",
                   S(kWrittenWrongText), Both(kRunAgainNowCommandLine, kVerifyAgainAdvice)}},
        // A KTB704 whose flash differs from the image cannot start once it loses power: it is
        // not to be moved to another port, only updated again where it is.
        WordsCase{"Ktb704Comparison",
                  Comparison(kFamilyKtb704),
                  FrontEnd::kWindow,
                  {"The firmware read back from the bridge differs from the one sent, first at "
                   "offset 0x001464 in the second of two attempts.",
                   S(kWrittenWrongText), Both(kRunAgainNowWindow, kKtb704KeepPoweredAdvice)}},
        WordsCase{"BlockReReadDiffers",
                  BlockDiffers(),
                  FrontEnd::kWindow,
                  {"The configuration block read again after the update differs from the one "
                   "written back, first at byte 511 in the second of two attempts.",
                   S(kBlockWrongText), S(kRunAgainNowWindow)}},
        WordsCase{"BlockWriteBackGone",
                  Stopped(UpdateStep::kBlockWriteBack, kFamilyKtb716, true, Failed(0xDF, 1167)),
                  FrontEnd::kWindow,
                  {"The configuration block could not be written back after the firmware: the "
                   "computer could not send it (error 1167).",
                   S(kBlockNotWrittenBackText), S(kKtb716GoneAdvice)}},
        WordsCase{
            "LoaderRefused",
            Stopped(UpdateStep::kLoader, kFamilyKtb716, true, Refused(0x3B, {0x05, 0x26, 0x00})),
            FrontEnd::kWindow,
            {"The bridge is in loader mode and did not take its manufacturing loader: the "
             "bridge refused it (SCSI status 02h, sense 05/26/00: illegal request).",
             S(kLoaderModeWrittenText), S(kKtb716LoaderAdvice)}},
        WordsCase{"LoaderNotCarried",
                  Stopped(UpdateStep::kLoader, kFamilyKtb704, false),
                  FrontEnd::kWindow,
                  {S(kLoaderNotCarriedReason), S(kNothingWrittenText),
                   Both(kKtb704LoaderAdvice, kKtb704RepairAdvice)}},
        // Nothing of the firmware went out: the enclosure is as it was.
        WordsCase{"DescriptorUnusable",
                  UnusableDescriptor(),
                  FrontEnd::kWindow,
                  {"The bridge described a firmware buffer that this update cannot use in the "
                   "second of two attempts (offset boundary FFh, capacity 66560 bytes).",
                   S(kOnlyBlockRewrittenText), S(kReconnectAdvice)}},
        WordsCase{"DescriptorCut",
                  ShortDescriptor(),
                  FrontEnd::kCommandLine,
                  {"The bridge did not describe the buffer that takes the firmware in the second "
                   "of two attempts: only 2 of its 4 bytes moved.",
                   S(kNothingWrittenText), S(kReconnectAdvice)}},
        WordsCase{
            "ProbeRefused",
            Stopped(UpdateStep::kProbe, kFamilyKtb716, false, Refused(0xE0, {0x06, 0x29, 0x00})),
            FrontEnd::kWindow,
            {"The bridge did not answer the request that tells whether it is in loader mode: "
             "the bridge refused it (SCSI status 02h, sense 06/29/00: unit attention).",
             S(kNothingWrittenText), S(kReconnectAdvice)}},
        WordsCase{"BusyDisk",
                  RefusedAt(UpdateStep::kBusyDisk, kFamilyKtb704),
                  FrontEnd::kWindow,
                  {S(kBusyDiskReason), S(kNothingWrittenText), S(kBusyDiskAdvice)}},
        WordsCase{"Battery",
                  Battery(),
                  FrontEnd::kCommandLine,
                  {"The computer runs on battery with 10 % of its charge left: an update cut "
                   "short by a flat battery can leave the enclosure unusable, so the update did "
                   "not start.",
                   S(kNothingWrittenText), S(kChargerAdvice)}},
        WordsCase{"Image",
                  Image(),
                  FrontEnd::kWindow,
                  {"A firmware image that this program carries fails its layout check: "
                   "KTB716_ROM_MFG: size is 65535 bytes, must be 65536 bytes",
                   S(kNothingWrittenText), S(kImagesAdvice)}},
        WordsCase{"Restore",
                  RefusedAt(UpdateStep::kFamily, kFamilyKtb704),
                  FrontEnd::kCommandLine,
                  {S(kRestoreFamilyReason), S(kNothingWrittenText), S(kFamilyAdvice)}},
        WordsCase{"SampleFirmware",
                  RefusedAt(UpdateStep::kSampleFirmware, kFamilyKtb716),
                  FrontEnd::kWindow,
                  {S(kSampleFirmwareReason), S(kNothingWrittenText), S(kSampleFirmwareAdvice)}}),
    CaseName);

// A result and whether InFatalWindow is expected to report it.
struct WindowCase {
  const char* name;
  UpdateResult result;
  bool fatal;
};

class FatalWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FatalWindowTest, IsTheKtb704DownloadUnderWay) {
  EXPECT_EQ(InFatalWindow(GetParam().result), GetParam().fatal);
}

// The cases marked fatal are all KTB704 stops at the piece step, refused or cut, at any attempt up
// to the last piece. A KTB716 piece, a KTB704 read-back, a stop before the first piece and a
// complete update are not. Names come from an inline lambda over param.name.
INSTANTIATE_TEST_SUITE_P(
    Results, FatalWindowTest,
    ::testing::Values(
        WindowCase{"Ktb704PieceRefused", AtPiece(kFamilyKtb704, 1, 1, Refused(0x3B, {})), true},
        WindowCase{"Ktb704PieceGone", AtPiece(kFamilyKtb704, 2, 49, Failed(0x3B, 1167)), true},
        // A KTB716 comes back in loader mode and takes its firmware there.
        WindowCase{"Ktb716PieceGone", AtPiece(kFamilyKtb716, 1, 31, Failed(0x3B, 1167)), false},
        WindowCase{"Ktb704ReadBack", ReadBackCut(kFamilyKtb704), false},
        // The descriptor before the first piece: nothing was erased.
        WindowCase{"Ktb704BeforeTheFirstPiece",
                   Stopped(UpdateStep::kDescriptor, kFamilyKtb704, false, Failed(0x3C, 1167)),
                   false},
        WindowCase{"Ktb704Complete", CompletedUpdate(kFamilyKtb704), false}),
    [](const auto& test) { return std::string(test.param.name); });

// The explanation of an adapter limit is, as a whole, the same text as the transfer-limit message
// for a 65536-byte loader download refused at 32768.
TEST(ExplainUpdateTest, TheAdapterLimitSaysWhatTheTransferLimitMessageSays) {
  EXPECT_EQ(ExplainUpdate(AdapterLimit(), FrontEnd::kWindow).Text(),
            TransferTooLargeMessage(LargeRequest::kLoaderDownload, 65536, 32768));
}

TEST(ExplainUpdateTest, TheTextJoinsTheThreeWithBlanks) {
  // Three parts are joined with single blanks, while an explanation with all parts empty gives an
  // empty string rather than two blanks.
  EXPECT_EQ((UpdateExplanation{"Why.", "Written.", "Do."}.Text()), "Why. Written. Do.");
  EXPECT_EQ(UpdateExplanation{}.Text(), "");
}

}  // namespace
}  // namespace corvane::update_failure_test
