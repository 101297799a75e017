/*
 * These tests cover the emulator's control socket. ListenOnPrivateSocket must make a mode 0600
 * socket only in a folder the user owns and others cannot enter or list. It must also replace a
 * socket left by an earlier run but refuse any other occupant of the path, and
 * RemoveListeningSocket must remove only the socket it made. ControlConnection is tested without
 * sockets for line splitting and its bounds on line length and unsent replies. ControlServer is
 * driven on a real socket one poll pass at a time, as the emulator's loop drives it.
 */
#include "sim/emulator/control_socket_linux.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_name.h"

namespace corvane::sim::control_socket_linux_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A fresh folder of this user's, mode 0700, removed afterwards.
class SocketFolder {
 public:
  // mkdtemp fills in the XXXXXX of pattern in place and creates the folder with mode 0700, so each
  // test starts in a folder only this user may use.
  SocketFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-socket-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Owner permissions are given back before removal because a test may have changed the folder's
  // mode. The error_code overloads keep the destructor from throwing.
  ~SocketFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string.
std::string Contents(const std::string& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The zeroed address keeps sun_path terminated, since at most its size minus one bytes are copied.
// A failed connect closes the new socket and gives -1.
int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// lstat does not follow a link, so the check sees the socket itself. After removal the path is
// gone and the descriptor is set to -1.
TEST(ListenOnPrivateSocketTest, MakesASocketThatOnlyItsOwnerMayUse) {
  SocketFolder folder;
  const std::string path = folder / "control.sock";
  ListeningSocket socket = ListenOnPrivateSocket(path);
  ASSERT_GE(socket.fd, 0) << socket.error;
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const int client = Connect(path);
  EXPECT_GE(client, 0);
  ::close(client);

  RemoveListeningSocket(path, socket);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(socket.fd, -1);
}

// Closing the descriptor without removing the path leaves a socket file that nothing listens on. A
// second listen must replace it rather than refuse it as an occupant.
TEST(ListenOnPrivateSocketTest, ReplacesASocketLeftByAnEarlierRun) {
  SocketFolder folder;
  const std::string path = folder / "control.sock";
  ListeningSocket earlier = ListenOnPrivateSocket(path);
  ASSERT_GE(earlier.fd, 0);
  ::close(earlier.fd);  // the earlier run ended without removing its socket

  ListeningSocket socket = ListenOnPrivateSocket(path);
  ASSERT_GE(socket.fd, 0) << socket.error;
  const int client = Connect(path);
  EXPECT_GE(client, 0);
  ::close(client);
  RemoveListeningSocket(path, socket);
}

struct FolderCase {
  const char* name;
  fs::perms mode;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ListenInAnOpenFolderTest : public ::testing::TestWithParam<FolderCase> {};

// Each mode leaves the folder open to others in some way. Listening must be refused before
// anything is created at the path.
TEST_P(ListenInAnOpenFolderTest, IsRefused) {
  SocketFolder folder;
  fs::permissions(folder.path(), GetParam().mode);
  const std::string path = folder / "control.sock";
  const ListeningSocket socket = ListenOnPrivateSocket(path);
  EXPECT_EQ(socket.fd, -1);
  EXPECT_THAT(socket.error, HasSubstr("open to other users"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

using P = fs::perms;
INSTANTIATE_TEST_SUITE_P(
    Modes, ListenInAnOpenFolderTest,
    ::testing::Values(FolderCase{"ReadableByAll", P::owner_all | P::group_read | P::group_exec |
                                                      P::others_read | P::others_exec},
                      FolderCase{"WritableByTheGroup", P::owner_all | P::group_all},
                      FolderCase{"EnterableByOthers", P::owner_all | P::others_exec},
                      FolderCase{"Sticky", P::owner_all | P::others_all | P::sticky_bit}),
    CaseName);

// Only root can give the folder to another owner, so the test is skipped otherwise.
TEST(ListenOnPrivateSocketTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  SocketFolder folder;
  ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
  const ListeningSocket socket = ListenOnPrivateSocket(folder / "control.sock");
  EXPECT_EQ(socket.fd, -1);
  EXPECT_THAT(socket.error, HasSubstr("belongs to another user"));
}

// What may already be at the socket's path and must survive untouched.
enum class Occupant { kFile, kLinkToFile, kFolder };

// The same names serve as the test names and as gtest's printed parameter. "Unknown" is reached
// only for a value outside the three enumerators.
std::string OccupantName(Occupant occupant) {
  switch (occupant) {
    case Occupant::kFile:
      return "File";
    case Occupant::kLinkToFile:
      return "LinkToFile";
    case Occupant::kFolder:
      return "Folder";
  }
  return "Unknown";
}

void PrintTo(Occupant occupant, std::ostream* os) { *os << OccupantName(occupant); }

class ListenOverNoSocketTest : public ::testing::TestWithParam<Occupant> {};

// The link case points at notes.txt, so the test can show that the link's target is neither
// followed nor changed when the listen is refused.
TEST_P(ListenOverNoSocketTest, IsRefusedAndLeavesItAlone) {
  SocketFolder folder;
  const std::string path = folder / "control.sock";
  const std::string target = folder / "notes.txt";
  std::ofstream(target) << "keep me";
  switch (GetParam()) {
    case Occupant::kFile:
      std::ofstream(path) << "keep me";
      break;
    case Occupant::kLinkToFile:
      fs::create_symlink(target, path);
      break;
    case Occupant::kFolder:
      fs::create_directory(path);
      break;
  }
  const ListeningSocket socket = ListenOnPrivateSocket(path);
  EXPECT_EQ(socket.fd, -1);
  EXPECT_THAT(socket.error, HasSubstr("is not a socket"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(Contents(target), "keep me");
  if (GetParam() == Occupant::kFile) {
    EXPECT_EQ(Contents(path), "keep me");
  }
  if (GetParam() == Occupant::kLinkToFile) {
    EXPECT_TRUE(fs::is_symlink(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Occupants, ListenOverNoSocketTest,
                         ::testing::Values(Occupant::kFile, Occupant::kLinkToFile,
                                           Occupant::kFolder),
                         [](const auto& param_info) { return OccupantName(param_info.param); });

// After listening, the socket's path is taken over by a regular file. Removal must see that the
// path no longer holds its socket and leave that file as it is.
TEST(RemoveListeningSocketTest, LeavesWhatTookTheSocketsPlace) {
  SocketFolder folder;
  const std::string path = folder / "control.sock";
  ListeningSocket socket = ListenOnPrivateSocket(path);
  ASSERT_GE(socket.fd, 0);
  fs::remove(path);
  std::ofstream(path) << "someone else's";
  RemoveListeningSocket(path, socket);
  EXPECT_EQ(Contents(path), "someone else's");
}

// Receive keeps a partial line between calls. It appends each complete line, without its newline,
// to lines, and it does not clear what lines already holds.
TEST(ControlConnectionTest, ReadsLinesAcrossPieces) {
  ControlConnection connection;
  std::vector<std::string> lines;
  EXPECT_TRUE(connection.Receive("sta", lines));
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_TRUE(connection.Receive("tus\nreplug\nunp", lines));
  EXPECT_THAT(lines, ElementsAre("status", "replug"));
  EXPECT_TRUE(connection.Receive("lug\n", lines));
  EXPECT_THAT(lines, ElementsAre("status", "replug", "unplug"));
}

// A line of exactly kLongestLine bytes followed by a newline is taken. After another kLongestLine
// bytes with no newline, one more byte makes Receive return false, telling the caller to drop the
// client.
TEST(ControlConnectionTest, DropsAClientWhoseLineNeverEnds) {
  ControlConnection connection;
  std::vector<std::string> lines;
  const std::string longest(ControlConnection::kLongestLine, 'x');
  EXPECT_TRUE(connection.Receive(longest, lines));
  EXPECT_TRUE(connection.Receive("\n", lines)) << "a line of the longest length is taken";
  EXPECT_TRUE(connection.Receive(longest, lines));
  EXPECT_FALSE(connection.Receive("x", lines));
}

// As the expected count shows, each 1023-byte reply takes 1024 bytes of the bound. QueueReply
// therefore succeeds kMostUnsentReplies / 1024 times and then fails, and Sent(1024) frees one
// reply's room.
TEST(ControlConnectionTest, DropsAClientThatReadsNoReplies) {
  ControlConnection connection;
  const std::string reply(1023, 'r');
  std::size_t queued = 0;
  while (connection.QueueReply(reply)) ++queued;
  EXPECT_EQ(queued, ControlConnection::kMostUnsentReplies / 1024);
  connection.Sent(1024);
  EXPECT_TRUE(connection.QueueReply(reply)) << "what was sent makes room";
}

// A server on a real socket, served by hand as the emulator's poll loop serves it.
class ControlServerTest : public ::testing::Test {
 protected:
  // The server gets the listening descriptor. TearDown destroys the server before
  // RemoveListeningSocket, so the server never outlives the descriptor it was given.
  void SetUp() override {
    listening_ = ListenOnPrivateSocket(folder_ / "control.sock");
    ASSERT_GE(listening_.fd, 0) << listening_.error;
    server_ = std::make_unique<ControlServer>(listening_.fd);
  }
  void TearDown() override {
    server_.reset();
    RemoveListeningSocket(folder_ / "control.sock", listening_);
  }

  // One pass of the emulator's loop, without waiting.
  void ServeOnce(const ControlServer::Answer& answer) {
    // poll with a zero timeout only reports which descriptors are ready. Serve then acts on those
    // results, so the server never blocks within one pass.
    std::vector<pollfd> fds;
    server_->AddPollDescriptors(fds);
    ::poll(fds.data(), fds.size(), 0);
    server_->Serve(fds, answer);
  }

  // folder_ is declared first, so it is made before SetUp listens in it and destroyed after the
  // server and the socket.
  SocketFolder folder_;
  ListeningSocket listening_;
  std::unique_ptr<ControlServer> server_;
};

TEST_F(ControlServerTest, AnswersEveryLineInOrder) {
  const int client = Connect(folder_ / "control.sock");
  ASSERT_GE(client, 0);
  const auto echo = [](const std::string& line) { return "ok " + line; };
  // This first pass accepts the pending connection, so there is one client before any line is
  // written.
  ServeOnce(echo);
  ASSERT_EQ(server_->clients(), 1u);
  ASSERT_EQ(::write(client, "status\nreplug\n", 14), 14);
  ServeOnce(echo);
  char reply[64] = {};
  const ssize_t got = ::read(client, reply, sizeof reply);
  EXPECT_EQ(std::string(reply, got > 0 ? static_cast<std::size_t>(got) : 0),
            "ok status\nok replug\n");
  ::close(client);
  // After the client closes, the next pass finds end of file and drops the client.
  ServeOnce(echo);
  EXPECT_EQ(server_->clients(), 0u);
}

TEST_F(ControlServerTest, AClientThatReadsNothingNeverBlocksTheServerAndIsDropped) {
  const int idle = Connect(folder_ / "control.sock");
  const int reader = Connect(folder_ / "control.sock");
  ASSERT_GE(idle, 0);
  ASSERT_GE(reader, 0);
  const auto long_reply = [](const std::string&) { return std::string(4000, 'r'); };
  ServeOnce(long_reply);
  ASSERT_EQ(server_->clients(), 2u);

  // Far more replies than the socket and the bound together hold; the test would hang here if
  // the server waited for the client to read.
  const std::string lines(4000, '\n');
  ::fcntl(idle, F_SETFL, O_NONBLOCK);
  // Each pass writes up to 64 empty lines from the idle client, and each line is answered with
  // 4000 bytes that it never reads. The unsent replies grow until the server drops that client.
  // The idle socket is non-blocking so this loop cannot block once the server stops reading, and
  // 200 passes bound the loop if the client is never dropped.
  std::size_t written = 0;
  for (int pass = 0; pass < 200 && server_->clients() == 2; ++pass) {
    const ssize_t put = ::write(idle, lines.data(), 64);
    if (put > 0) written += static_cast<std::size_t>(put);
    ServeOnce(long_reply);
  }
  EXPECT_EQ(server_->clients(), 1u) << "dropped after " << written << " lines";

  // The reader's answer is the 4000-byte reply plus its newline, so one read of 4001 bytes shows
  // the remaining client is still served.
  ASSERT_EQ(::write(reader, "status\n", 7), 7);
  ServeOnce(long_reply);
  char reply[4001] = {};
  EXPECT_EQ(::read(reader, reply, sizeof reply), 4001) << "the other client is still served";
  ::close(idle);
  ::close(reader);
}

}  // namespace
}  // namespace corvane::sim::control_socket_linux_test
