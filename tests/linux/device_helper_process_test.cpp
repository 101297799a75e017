// The device helper program itself, run as a child of the test over a socket pair, as the window
// runs it (without pkexec, with this test's own rights); and the window's start of it through a
// stand-in pkexec. No request here reaches a device: the paths asked for are none that the
// helper's discovery finds.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/device_helper_pipe_linux.h"
#include "device/device_helper_process_linux.h"
#include "device/device_helper_protocol.h"
#include "linux/program_run.h"

extern char** environ;

namespace corvane::device_helper_process_test {
namespace {

using ::testing::HasSubstr;

namespace fs = std::filesystem;

// StartHelper puts the helper's standard input and output on one end of a socket pair and its
// standard error in a file under dir_. Tests then wrap window_end_ in a channel, or write to it
// directly. UsePath changes PATH for SpawnDeviceHelper, and TearDown sets it back.
class DeviceHelperProcessTest : public testing::ProgramTest {
 protected:
  // Starts the helper with `arguments`, its standard error into a file; `window_end_` is the
  // test's end of its pipe.
  pid_t StartHelper(std::vector<std::string> arguments = {}) {
    std::array<int, 2> ends{};
    // SOCK_CLOEXEC keeps both original descriptors out of the helper, which holds only the
    // duplicates at 0 and 1; otherwise it would hold the window's end too and never see end of
    // input.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = CORVANE_DEVICE_HELPER_PROGRAM;
    // argv[0] is the program path; the pointers are into `program` and `arguments`, which outlive
    // the posix_spawn call.
    std::vector<char*> argv = {program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // The helper inherits this process's environment, PATH included.
    EXPECT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    window_end_ = ends[0];
    return child;
  }

  // Reads the whole file; the calls come after Close, when the helper has exited and written all
  // it will.
  std::string HelperSaid() const { return testing::ReadFile(dir_ / "stderr"); }

  // A folder holding a stand-in pkexec with the given script body.
  fs::path StandInPkexec(const std::string& body) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    const fs::path pkexec = bin / "pkexec";
    {
      std::ofstream out(pkexec);
      out << "#!/bin/sh\n" << body << "\n";
    }
    // owner_all replaces the mode with owner read, write and execute, so the script can be run.
    fs::permissions(pkexec, fs::perms::owner_all);
    return bin;
  }

  // PATH for this test alone.
  void UsePath(const fs::path& path) {
    const char* old = std::getenv("PATH");
    // An unset PATH is saved as an empty string, so TearDown sets it to "" rather than unsetting
    // it.
    saved_path_ = old != nullptr ? old : "";
    ::setenv("PATH", path.c_str(), 1);
  }
  void TearDown() override {
    // saved_path_ is empty unless UsePath ran, and then PATH is left alone; the base TearDown then
    // removes dir_ and the script folder in it.
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    ProgramTest::TearDown();
  }

  // -1 until StartHelper runs; each call overwrites it, so a test starts one helper through it.
  int window_end_ = -1;
  std::optional<std::string> saved_path_;
};

TEST_F(DeviceHelperProcessTest, GreetsRefusesWhatItDidNotFindAndEndsWhenThePipeCloses) {
  const pid_t helper = StartHelper();
  auto channel = MakePipeHelperChannel(window_end_, helper);
  // The helper greets before any request, so the first frame must decode as HelperHello.
  const auto greeting = channel->Receive(std::chrono::seconds(10));
  ASSERT_TRUE(greeting);
  ASSERT_TRUE(DecodeHelperReply(*greeting));
  EXPECT_TRUE(std::holds_alternative<HelperHello>(*DecodeHelperReply(*greeting)));

  // Sends one request and waits up to 10 seconds. A missing or undecodable reply turns into
  // HelperClosed, so the holds_alternative checks fail rather than the test crashing.
  auto ask = [&](const HelperRequest& request) {
    EXPECT_TRUE(channel->Send(EncodeHelperRequest(request)));
    const auto payload = channel->Receive(std::chrono::seconds(10));
    EXPECT_TRUE(payload);
    const auto reply = payload ? DecodeHelperReply(*payload) : std::nullopt;
    EXPECT_TRUE(reply);
    return reply.value_or(HelperClosed{});
  };
  EXPECT_TRUE(std::holds_alternative<HelperPaths>(ask(HelperListRequest{})));
  // The helper's discovery did not find this path, so it refuses to open it.
  const auto opened = ask(HelperOpenRequest{"usbstor:/dev/sg999", OpenMode::kExclusive});
  ASSERT_TRUE(std::holds_alternative<HelperRefused>(opened));
  // Handle 1 was never handed out, because the open above was refused, so the command is refused
  // whatever its bytes.
  EXPECT_TRUE(std::holds_alternative<HelperRefused>(ask(HelperSendRequest{
      1, {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}, DataDirection::kIn, 10, 40, {}})));

  // Closing the window's end gives the helper end of input; it exits with code 0, and Close
  // reports that.
  const HelperProcessEnd end = channel->Close();
  EXPECT_TRUE(end.known);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_THAT(HelperSaid(),
              HasSubstr("corvane-device-helper: refused opening usbstor:/dev/sg999, which it did "
                        "not find\n"));
  EXPECT_THAT(HelperSaid(), HasSubstr("corvane-device-helper: refused a command on a handle"));
}

// The first Receive takes the greeting. The raw bytes then bypass the channel's framing, and the
// helper treats them as a frame it rejects, exiting with 1 and nothing more to receive.
TEST_F(DeviceHelperProcessTest, EndsAtAFrameLongerThanAnyRequestAndSaysSo) {
  const pid_t helper = StartHelper();
  const int fd = window_end_;
  auto channel = MakePipeHelperChannel(fd, helper);
  ASSERT_TRUE(channel->Receive(std::chrono::seconds(10)));
  const std::array<std::uint8_t, 4> header = {0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(::write(fd, header.data(), header.size()), 4);
  EXPECT_FALSE(channel->Receive(std::chrono::seconds(10)));
  const HelperProcessEnd end = channel->Close();
  EXPECT_TRUE(end.known && end.exited);
  EXPECT_EQ(end.code, 1);
  EXPECT_THAT(HelperSaid(), HasSubstr("not a frame of its requests"));
}

TEST_F(DeviceHelperProcessTest, TakesNoArguments) {
  // With any arguments the helper ends with code 2 before greeting.
  const pid_t helper = StartHelper({"--sysfs", "/tmp"});
  auto channel = MakePipeHelperChannel(window_end_, helper);
  EXPECT_FALSE(channel->Receive(std::chrono::seconds(10)));
  const HelperProcessEnd end = channel->Close();
  EXPECT_TRUE(end.known && end.exited);
  EXPECT_EQ(end.code, 2);
  EXPECT_THAT(HelperSaid(), HasSubstr("takes no arguments"));
}

TEST_F(DeviceHelperProcessTest, TheWindowStartsTheHelperThroughPkexec) {
  // The script records its arguments in "asked", then execs them, so the helper runs with this
  // test's rights. echo ends the record with a line end.
  UsePath(StandInPkexec("echo \"$@\" >'" + (dir_ / "asked").string() + "'\nexec \"$@\""));
  const auto connection = SpawnDeviceHelper(CORVANE_DEVICE_HELPER_PROGRAM);
  ASSERT_TRUE(connection->running());
  // SpawnDeviceHelper passed pkexec the helper's path alone.
  EXPECT_EQ(testing::ReadFile(dir_ / "asked"), std::string(CORVANE_DEVICE_HELPER_PROGRAM) + "\n");
  const auto reply = connection->Exchange(HelperListRequest{});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::holds_alternative<HelperPaths>(*reply));
}

TEST_F(DeviceHelperProcessTest, SaysWhyTheHelperDidNotStart) {
  using Kind = DeviceHelperFailure::Kind;
  // Each exit status maps to a failure kind: 126 gives kDeclined, 127 gives kNotAuthorised.
  UsePath(StandInPkexec("exit 126"));
  EXPECT_EQ(SpawnDeviceHelper(CORVANE_DEVICE_HELPER_PROGRAM)->failure().kind, Kind::kDeclined);
  UsePath(StandInPkexec("exit 127"));
  EXPECT_EQ(SpawnDeviceHelper(CORVANE_DEVICE_HELPER_PROGRAM)->failure().kind, Kind::kNotAuthorised);
  // $$ is the script's own process, so pkexec dies of SIGSEGV. The end then reports exited false
  // and the signal number as its code.
  UsePath(StandInPkexec("kill -SEGV $$"));
  const auto crashed = SpawnDeviceHelper(CORVANE_DEVICE_HELPER_PROGRAM);
  EXPECT_EQ(crashed->failure().kind, Kind::kEndedBeforeGreeting);
  EXPECT_FALSE(crashed->failure().end.exited);
  EXPECT_EQ(crashed->failure().end.code, SIGSEGV);

  // Although PATH still finds the crashing script, a helper path that does not exist gives
  // kNoHelperProgram, with that path as detail.
  const auto missing = SpawnDeviceHelper(dir_ / "no-such-helper");
  EXPECT_EQ(missing->failure().kind, Kind::kNoHelperProgram);
  EXPECT_EQ(missing->failure().detail, (dir_ / "no-such-helper").string());

  fs::create_directories(dir_ / "empty");
  // A PATH holding only an empty folder finds no pkexec.
  UsePath(dir_ / "empty");
  EXPECT_EQ(SpawnDeviceHelper(CORVANE_DEVICE_HELPER_PROGRAM)->failure().kind, Kind::kNoPkexec);
}

}  // namespace
}  // namespace corvane::device_helper_process_test
