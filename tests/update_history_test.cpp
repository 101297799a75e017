// The update history: the entry each update and restore leaves, the conversation kept beside it and
// its replay, the bounds, damaged lines, and the support report.

#include "app/update_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/state_files.h"
#include "app/support_report.h"
#include "case_name.h"
#include "device/gzip.h"
#include "update/flash_programming.h"

namespace corvane::update_history_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::SizeIs;

class HistoryFolderTest : public ::testing::Test {
 protected:
  // Each test gets its own folder under the system temp directory, named from the test and a
  // steady-clock count so repeated runs get different folders. A parameterized test's name holds
  // '/', which is replaced so the name stays a single path component. Anything left under the same
  // name is removed before the folder is made.
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root_ = fs::temp_directory_path() /
            ("corvane-history-" + name + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // The whole per-test folder goes after each test, including its state folders, kept copies and
  // reports.
  void TearDown() override { fs::remove_all(root_); }

  // Runs corvane-fw with `options` against the state folder `state`; standard error in `err`.
  int Run(cli::CliOptions options, const fs::path& state, std::string* err = nullptr) {
    std::ostringstream out;
    std::ostringstream error;
    std::istringstream in;
    cli::CliIo io{out, error, in};
    // Standard output is stored in last_out_ and replaced on every run, so a test reads it right
    // after the run it wants. The options are taken by value, so setting yes leaves the caller's
    // copy untouched.
    options.yes = true;
    const int code = cli::RunCommand(options, io, UpdateFirmwareWithCarriedImages, state);
    if (err != nullptr) *err = error.str();
    last_out_ = out.str();
    return code;
  }
  // Runs update with a single simulated scenario against state; the tests below expect 0 for a
  // complete update and 1 for a refused one.
  int Update(const std::string& scenario, const fs::path& state) {
    cli::CliOptions options;
    options.command = "update";
    options.scenarios = {scenario};
    return Run(options, state);
  }

  // Lists the entries of a state folder that holds nothing damaged, so any warning fails the test.
  // Entries come back newest first, as the listing test below shows.
  std::vector<Json> Entries(const fs::path& state) {
    std::vector<std::string> warnings;
    std::vector<Json> entries = FileUpdateHistory(state).Entries(warnings);
    EXPECT_THAT(warnings, SizeIs(0));
    return entries;
  }

  // The per-test folder; each test makes its state folders under it.
  fs::path root_;
  std::string last_out_;
};

// What each kind of update leaves, and the replay of its kept conversation.
struct EntryCase {
  const char* name;
  const char* scenario;
  // When set, the case runs restore-config with the copy an earlier update kept, in place of an
  // update.
  bool restore;
  // Expected both from the run and from replaying its kept conversation.
  int exit_code;
  const char* outcome;
  const char* step;
  const char* firmware_before;  // "" for null
  // Expected in entry["result"]["loader_mode"].
  bool loader_mode;
};

// Names each case in the test output by its name field.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class HistoryEntryTest : public HistoryFolderTest,
                         public ::testing::WithParamInterface<EntryCase> {};

TEST_P(HistoryEntryTest, RecordsTheUpdateAndItsConversationReplaysToTheSameResult) {
  const EntryCase& c = GetParam();
  const fs::path state = root_ / "state";
  cli::CliOptions options;
  options.scenarios = {c.scenario};
  // For a restore, the copy comes from an update in a separate folder, earlier, so the folder
  // under test ends up holding just one entry, the restore's.
  if (c.restore) {
    // A restore needs a copy that an update kept.
    ASSERT_EQ(Update("nvme-outdated", root_ / "earlier"), 0);
    const std::vector<Json> earlier = Entries(root_ / "earlier");
    ASSERT_THAT(earlier, SizeIs(1));
    options.command = "restore-config";
    // The copy's path is taken as the earlier entry recorded it and is expected back unchanged as
    // restored_from.
    options.backup_file = earlier[0]["configuration_copy"].get<std::string>();
  } else {
    options.command = "update";
  }
  ASSERT_EQ(Run(options, state), c.exit_code);

  const std::vector<Json> entries = Entries(state);
  ASSERT_THAT(entries, SizeIs(1));
  const Json& entry = entries[0];
  EXPECT_EQ(entry["kind"], c.restore ? "restore" : "update");
  EXPECT_EQ(entry["result"]["outcome"], c.outcome);
  EXPECT_EQ(entry["result"]["step"], c.step);
  EXPECT_EQ(entry["result"]["loader_mode"], c.loader_mode);
  // An empty firmware_before means the entry has to hold JSON null; only the restore case uses
  // this.
  EXPECT_EQ(entry["firmware_before"],
            std::string(c.firmware_before).empty() ? Json(nullptr) : Json(c.firmware_before));
  EXPECT_EQ(entry["version_offered"], "0212");
  EXPECT_EQ(entry["device"]["path"], "sim:usbstor#1");
  EXPECT_EQ(entry["device"]["vendor"], "CORVANE");
  EXPECT_EQ(entry["device"]["product"], "LUMA NVMe SSD");
  EXPECT_EQ(entry["device"]["chip"]["model"], "KTB716");
  EXPECT_TRUE(entry["configuration_copy"].is_string());
  EXPECT_TRUE(fs::is_regular_file(entry["configuration_copy"].get<std::string>()));
  EXPECT_EQ(entry["restored_from"], c.restore ? Json(options.backup_file) : Json(nullptr));
  EXPECT_TRUE(entry["time"].get<std::string>().ends_with("Z"));
  EXPECT_TRUE(entry["tool"]["sample_images"].is_boolean());
  // Only a refused update records the failed request's sense, the attempt number and a reason; the
  // refused case expects the second attempt.
  if (std::string(c.outcome) == "failed") {
    EXPECT_EQ(entry["result"]["request"]["sense"], "0b/00/00");
    EXPECT_EQ(entry["result"]["attempt"], 2);
    EXPECT_THAT(entry["result"]["reason"].get<std::string>(), HasSubstr("refused"));
  }

  // The kept conversation, run again as support would, ends the same way.
  ASSERT_TRUE(entry["conversation"].is_string());
  // The entry names its conversation relative to the state folder, so the name is joined to state
  // before use.
  const fs::path conversation = state / entry["conversation"].get<std::string>();
  // The scenarios are cleared, so replay_file is the only device source the second run is given.
  options.scenarios.clear();
  options.replay_file = conversation.string();
  // A fresh folder keeps the replay's entry apart from the recorded one, so each folder holds
  // exactly one entry.
  const fs::path replay_state = root_ / "replayed";
  std::string err;
  EXPECT_EQ(Run(options, replay_state, &err), c.exit_code) << err;
  // The error text is printed when the exit-code check fails, and it must not mention replay.
  EXPECT_THAT(err, ::testing::Not(HasSubstr("replay")));
  const std::vector<Json> replayed = Entries(replay_state);
  ASSERT_THAT(replayed, SizeIs(1));
  // Only result and device are compared; these are the parts a replay has to reproduce exactly.
  EXPECT_EQ(replayed[0]["result"], entry["result"]);
  EXPECT_EQ(replayed[0]["device"], entry["device"]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HistoryEntryTest,
                         ::testing::Values(EntryCase{"Complete", "nvme-outdated", false, 0,
                                                     "complete", "complete", "0.2.0.8", false},
                                           EntryCase{"RefusedPiece", "nvme-refuse-piece", false, 1,
                                                     "failed", "piece", "0.2.0.8", false},
                                           EntryCase{"LoaderModeRecovery", "nvme-loader", false, 0,
                                                     "complete", "complete", "0.0.0.0", true},
                                           EntryCase{"Restore", "nvme-outdated", true, 0,
                                                     "complete", "complete", "", false}),
                         CaseName);

TEST_F(HistoryFolderTest, ListsNewestFirstAndSkipsDamagedLinesWithAWarning) {
  const fs::path state = root_ / "state";
  ASSERT_EQ(Update("nvme-outdated", state), 0);
  ASSERT_EQ(Update("nvme-refuse-piece", state), 1);
  std::string text;
  {
    std::ifstream in(state / "history.jsonl", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // first_end is the index of the newline that ends the first entry, so first_end / 2 cuts that
  // entry halfway.
  const std::size_t first_end = text.find('\n');
  // A garbage line, a line cut short in the middle, a JSON object that is no entry, a blank line.
  const std::string damaged =
      text.substr(0, first_end + 1) + "\x01\xff garbage\n" + text.substr(0, first_end / 2) + "\n" +
      R"({"format":"something-else","version":1})" + "\n\n" + text.substr(first_end + 1);
  std::ofstream(state / "history.jsonl", std::ios::binary | std::ios::trunc) << damaged;

  std::vector<std::string> warnings;
  const std::vector<Json> entries = FileUpdateHistory(state).Entries(warnings);
  ASSERT_THAT(entries, SizeIs(2));
  EXPECT_EQ(entries[0]["result"]["outcome"], "failed");
  EXPECT_EQ(entries[1]["result"]["outcome"], "complete");
  ASSERT_THAT(warnings, SizeIs(3));
  EXPECT_THAT(warnings[0], HasSubstr("history.jsonl line 2 is damaged and was skipped"));
  EXPECT_THAT(warnings[1], HasSubstr("line 3"));
  EXPECT_THAT(warnings[2], HasSubstr("line 4"));

  // corvane-fw history says the same, and still lists both.
  cli::CliOptions options;
  // The history command prints the listing on standard output and the same warnings on standard
  // error.
  options.command = "history";
  std::string err;
  EXPECT_EQ(Run(options, state, &err), 0);
  // The failed entry has to come first; if either phrase is missing, find returns npos and the
  // comparison fails.
  EXPECT_LT(last_out_.find(std::string("Update Fail")), last_out_.find("Update complete"));
  EXPECT_THAT(err, HasSubstr("line 3 is damaged"));
  // With json set, the output is one document that holds the entries and the warnings together.
  options.json = true;
  EXPECT_EQ(Run(options, state), 0);
  const Json document = Json::parse(last_out_);
  EXPECT_THAT(document["entries"], SizeIs(2));
  EXPECT_THAT(document["warnings"], SizeIs(3));
}

// RolledOver(text, entry, limit) appends the entry. A last line without a newline first gets one,
// so the new entry starts a line of its own: "{\"cut" becomes "{\"cut\n" followed by the entry,
// and empty text gives just the entry.
TEST(HistoryTest, AnEntryAfterALastLineCutShortStaysWhole) {
  const std::string entry = R"({"a":1})"
                            "\n";
  EXPECT_EQ(RolledOver(R"({"cut)", entry, 1024), "{\"cut\n" + entry);
  EXPECT_EQ(RolledOver("", entry, 1024), entry);
}

TEST(HistoryTest, RollsOverTheOldestWholeLinesPastTheLimit) {
  std::string text;
  const std::size_t limit = 1000;
  // Each line is 21 bytes, so 47 lines fill 987 bytes and a 48th would make 1008, past the 1000
  // limit. From then on, old lines go from the front.
  for (int i = 0; i < 100; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "entry %03d ..........\n", i);  // 21 bytes
    text = RolledOver(text, line, limit);
    // After every append the text stays within the limit, starts at a whole line and ends with the
    // newest line.
    ASSERT_LE(text.size(), limit);
    ASSERT_TRUE(text.starts_with("entry ")) << text;
    ASSERT_TRUE(text.ends_with(line));
  }
  // It went down to half the limit at the last roll-over and grew again from there.
  EXPECT_GE(text.size(), limit / 2);
}

TEST_F(HistoryFolderTest, KeepsTheLastTwentyConversationsAndTheHistoryWithinItsBound) {
  const fs::path state = root_ / "state";
  // Record is called directly, with a fixed start time and the same refused result every time.
  FileUpdateHistory history(state);
  UpdateFacts facts;
  facts.started = std::chrono::system_clock::now();
  // Entries with a long finding make the history roll over after about a hundred.
  UpdateResult result = RefusedAt(UpdateStep::kImages, 22);
  // A 10,000-byte image_fault makes each entry longer than 10,000 bytes, so the history rolls over
  // long before 150 records.
  result.image_fault = std::string(10000, 'x');
  for (int i = 0; i < 150; ++i) {
    const std::string conversation = R"({"path":"p","open":false})"
                                     "\n";
    // Only the first 25 records carry a conversation; the other 125 pass an empty one. Record has
    // to return no warnings each time.
    ASSERT_THAT(history.Record(facts, result, i < 25 ? conversation : std::string()), SizeIs(0));
  }
  std::vector<std::string> conversations;
  // Conversation files are found by listing the folder and keeping the names IsConversationName
  // accepts.
  for (const auto& file : fs::directory_iterator(state)) {
    const std::string name = file.path().filename().string();
    if (IsConversationName(name)) conversations.push_back(name);
  }
  // Sorted by name, the numbered suffixes put the oldest kept conversation at the front.
  std::sort(conversations.begin(), conversations.end());
  ASSERT_THAT(conversations, SizeIs(kKeptConversations));
  // The five oldest went.
  EXPECT_TRUE(conversations.front().ends_with("-006.jsonl.gz")) << conversations.front();
  EXPECT_LE(fs::file_size(state / "history.jsonl"), kHistoryLimit);
  std::vector<std::string> warnings;
  const std::vector<Json> entries = history.Entries(warnings);
  EXPECT_THAT(warnings, SizeIs(0));
  // Some entries rolled away, yet more than twenty remain.
  EXPECT_GT(entries.size(), 20u);
  EXPECT_LT(entries.size(), 150u);
}

TEST(HistoryTest, OnlyLooksForConversationsUnderTheNamesItGives) {
  // The one accepted name has the shape of the names the history gives. The refused ones are a
  // relative path, path traversal, an empty stamp, a slash, an absolute path and an uncompressed
  // name.
  EXPECT_TRUE(IsConversationName("conversation-20240501T123456Z-001.jsonl.gz"));
  for (const char* name :
       {"../history.jsonl", "conversation-../../etc/passwd.jsonl.gz", "conversation-.jsonl.gz",
        "conversation-2024/x.jsonl.gz", "/tmp/conversation-1.jsonl.gz", "conversation-1.jsonl"}) {
    EXPECT_FALSE(IsConversationName(name)) << name;
  }
}

// The lines of a report file, parsed.
std::vector<Json> ReportLines(const fs::path& file) {
  // The report is one gzip file of JSON lines. It is read whole and decompressed, with a failed
  // decompression failing the test, and then each line is parsed.
  std::ifstream in(file, std::ios::binary);
  const std::string compressed((std::istreambuf_iterator<char>(in)), {});
  std::string text;
  std::string error;
  EXPECT_TRUE(GzipDecompress(compressed, 1u << 30, text, error)) << error;
  std::vector<Json> lines;
  std::istringstream lines_in(text);
  for (std::string line; std::getline(lines_in, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST_F(HistoryFolderTest, ReportOnAFreshStateFolderHoldsTheToolAndTheDevices) {
  cli::CliOptions options;
  options.command = "report";
  // Two scenarios give two devices, so a fresh folder's report holds the header and one line per
  // device, three lines in all.
  options.scenarios = {"nvme-outdated", "sata-current"};
  options.report_file = (root_ / "report.jsonl.gz").string();
  ASSERT_EQ(Run(options, root_ / "fresh"), 0);
  const std::vector<Json> lines = ReportLines(options.report_file);
  ASSERT_THAT(lines, SizeIs(3));
  EXPECT_EQ(lines[0]["kind"], "report");
  EXPECT_EQ(lines[0]["format"], "corvane-support-report");
  EXPECT_FALSE(lines[0]["os"].get<std::string>().empty());
  EXPECT_EQ(lines[1]["device"]["chip"]["model"], "KTB716");
  // firmware_version is an array of four numbers; here it is the outdated NVMe enclosure's
  // 0.2.0.8.
  EXPECT_EQ(lines[1]["device"]["firmware_version"], Json::array({0, 2, 0, 8}));
  EXPECT_EQ(lines[2]["device"]["chip"]["model"], "KTB704");
  // An existing file is never replaced.
  std::string err;
  // A second run to the same report path ends with exit 1.
  EXPECT_EQ(Run(options, root_ / "fresh", &err), 1);
  EXPECT_THAT(err, HasSubstr("exists already"));
}

TEST_F(HistoryFolderTest, ReportAfterUpdatesHoldsTheEntriesAndConversationsThatReplay) {
  const fs::path state = root_ / "state";
  ASSERT_EQ(Update("nvme-outdated", state), 0);
  ASSERT_EQ(Update("nvme-refuse-piece", state), 1);
  // An entry whose conversation names a file outside the folder: the report does not read it.
  std::ofstream(state / "history.jsonl", std::ios::app)
      << R"({"format":"corvane-update-history","version":1,"time":"t","kind":"update",)"
      << R"("tool":{},"device":{},"result":{"outcome":"failed"},"conversation":"../../x"})"
      << "\n"
      // One without a conversation, nor anything else the listing does not need.
      << R"({"format":"corvane-update-history","version":1,"time":"t","kind":"update",)"
      << R"("tool":{},"device":{},"result":{"outcome":"failed"}})"
      << "\n";
  cli::CliOptions options;
  options.command = "report";
  options.scenarios = {"nvme-current"};
  options.report_file = (root_ / "report.jsonl.gz").string();
  ASSERT_EQ(Run(options, state), 0);
  const std::vector<Json> lines = ReportLines(options.report_file);

  std::vector<Json> entries;
  std::string failed_conversation;
  std::string trace;
  bool warned_of_outside_name = false;
  // Report lines are told apart by kind: history lines carry an entry, warning lines a text, and
  // conversation lines one record of a named file.
  for (const Json& line : lines) {
    if (line["kind"] == "history") entries.push_back(line["entry"]);
    if (line["kind"] == "warning") {
      warned_of_outside_name |=
          line["text"].get<std::string>().find("../../x") != std::string::npos;
    }
  }
  // Entries are listed newest first, so the two appended by hand come first and the refused update
  // is entries[2].
  ASSERT_THAT(entries, SizeIs(4));
  EXPECT_TRUE(warned_of_outside_name);
  failed_conversation = entries[2]["conversation"].get<std::string>();
  EXPECT_EQ(entries[2]["result"]["outcome"], "failed");
  // What support does: take one conversation's records out of the report and replay them.
  for (const Json& line : lines) {
    if (line["kind"] == "conversation" && line["file"] == failed_conversation) {
      trace += line["record"].dump() + "\n";
    }
  }
  // trace holds the failed conversation's records one per line, in the order the report gives
  // them.
  ASSERT_FALSE(trace.empty());
  std::ofstream(root_ / "trace.jsonl") << trace;
  cli::CliOptions replay;
  replay.command = "update";
  replay.replay_file = (root_ / "trace.jsonl").string();
  std::string err;
  // Replayed in a fresh folder, the trace is refused the same way, with exit 1, and records the
  // same result.
  EXPECT_EQ(Run(replay, root_ / "replayed", &err), 1);
  EXPECT_THAT(err, ::testing::Not(HasSubstr("replay")));
  EXPECT_EQ(Entries(root_ / "replayed")[0]["result"], entries[2]["result"]);
}

}  // namespace
}  // namespace corvane::update_history_test
