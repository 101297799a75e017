/*
 * Creates listening Unix stream sockets only inside a folder owned by this user with no group or
 * other access, and removes them only if the file at the path is still the same inode.
 * ControlConnection buffers one client's incoming partial line and its unsent replies, each with a
 * size limit. ControlServer is driven by the caller's poll loop: AddPollDescriptors lists the
 * listener and each client, and Serve then accepts, reads, answers, sends and drops clients based
 * on the polled results.
 */
#include "sim/emulator/control_socket_linux.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvane::sim {
namespace {

constexpr int kBacklog = 4;

std::string Describe(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The folder must be this user's alone: anyone else who may enter or write it could reach or
// swap the socket.
std::string FolderProblem(const std::string& folder) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0)
    return Describe("cannot use the folder " + folder, errno);
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
  if (info.st_uid != ::geteuid()) return "the folder " + folder + " belongs to another user";
  // Any group or other bit refuses the folder; for example mode 0750 fails, and only modes like
  // 0700 pass.
  if ((info.st_mode & 077) != 0) {
    return "the folder " + folder + " is open to other users (make it mode 0700)";
  }
  return {};
}

}  // namespace

ListeningSocket ListenOnPrivateSocket(const std::string& path) {
  ListeningSocket result;
  sockaddr_un address{};
  // sun_path must also hold the terminating NUL copied below, so the path must be strictly shorter
  // than the array.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    result.error = "the socket path is empty or too long: " + path;
    return result;
  }
  // A bare name such as "control.sock" has an empty parent path and is checked as the current
  // folder.
  const std::string folder = std::filesystem::path(path).parent_path().empty()
                                 ? std::string(".")
                                 : std::filesystem::path(path).parent_path().string();
  result.error = FolderProblem(folder);
  if (!result.error.empty()) return result;

  struct stat existing {};
  // A symbolic link at `path` is not followed; it counts as something other than a socket and is
  // refused.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      result.error = path + " exists and is not a socket; it is left alone";
      return result;
    }
    ::unlink(path.c_str());  // a socket left behind by an earlier run
  }

  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking, so the accept loop ends when the queue is empty instead of waiting.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    result.error = Describe("cannot make a socket", errno);
    return result;
  }
  // The socket file gets mode 0600 from the moment it exists (bind starts from 0777).
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // errno is captured right after bind, because later calls can overwrite it.
  const int bind_error = errno;
  ::umask(old_mask);
  struct stat made {};
  // The lstat of the new file records the inode that RemoveListeningSocket later compares against.
  if (bound != 0 || ::listen(fd, kBacklog) != 0 || ::lstat(path.c_str(), &made) != 0) {
    result.error = Describe("cannot listen on " + path, bound != 0 ? bind_error : errno);
    ::close(fd);
    return result;
  }
  result.fd = fd;
  result.inode = made.st_ino;
  return result;
}

void RemoveListeningSocket(const std::string& path, ListeningSocket& socket) {
  if (socket.fd < 0) return;
  struct stat info {};
  // If something else now sits at `path`, it is left in place and only the descriptor is closed.
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == socket.inode) {
    ::unlink(path.c_str());
  }
  ::close(socket.fd);
  // With fd at -1, a second call returns at once.
  socket.fd = -1;
}

bool ControlConnection::Receive(std::string_view bytes, std::vector<std::string>& lines) {
  for (const char c : bytes) {
    if (c == '\n') {
      lines.push_back(std::move(line_));
      // A moved-from string has unspecified contents, so it is cleared before the next line is
      // built.
      line_.clear();
      continue;
    }
    // The limit is checked before appending, so a line of exactly 1024 characters passes and the
    // 1025th fails. Any lines completed earlier in the same chunk are already in `lines`.
    if (line_.size() == kLongestLine) return false;
    line_.push_back(c);
  }
  return true;
}

bool ControlConnection::QueueReply(std::string_view reply) {
  // The +1 is the newline. For example, 65535 unsent bytes plus an empty reply reach exactly 65536
  // and are still accepted.
  if (unsent_.size() + reply.size() + 1 > kMostUnsentReplies) return false;
  unsent_.append(reply);
  unsent_.push_back('\n');
  return true;
}

ControlServer::~ControlServer() {
  for (const Client& client : clients_) ::close(client.fd);
}

void ControlServer::AddPollDescriptors(std::vector<pollfd>& fds) const {
  fds.push_back({listener_, POLLIN, 0});
  for (const Client& client : clients_) {
    // POLLOUT is asked for only while replies wait, so poll does not wake up repeatedly for a
    // writable but idle socket.
    const auto events =
        static_cast<short>(POLLIN | (client.connection.unsent().empty() ? 0 : POLLOUT));
    fds.push_back({client.fd, events, 0});
  }
}

void ControlServer::Serve(std::span<const pollfd> ready, const Answer& answer) {
  for (const pollfd& fd : ready) {
    if (fd.revents == 0) continue;
    if (fd.fd == listener_) {
      Accept();
      continue;
    }
    const auto client = std::find_if(clients_.begin(), clients_.end(),
                                     [&](const Client& c) { return c.fd == fd.fd; });
    // A ready descriptor that is neither the listener nor a client of this server is skipped.
    if (client == clients_.end()) continue;
    bool keep = true;
    // Hang-ups and errors also go through read, which then returns 0 or fails, and the client is
    // dropped.
    if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) keep = ReadFrom(*client, answer);
    if (keep) keep = Flush(*client);
    if (!keep) {
      // The result of this last flush is ignored; the client closes either way.
      Flush(*client);  // what the socket still takes of the last replies
      ::close(client->fd);
      client->fd = -1;
    }
  }
  // Closed clients are marked with fd -1 and erased only after the loop, so the iterator above
  // stays valid.
  std::erase_if(clients_, [](const Client& client) { return client.fd < 0; });
}

void ControlServer::Accept() {
  while (true) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Any failure ends the loop, including EAGAIN once no connection is waiting.
    if (fd < 0) return;
    clients_.push_back(Client{fd, {}});
  }
}

bool ControlServer::ReadFrom(Client& client, const Answer& answer) {
  char buffer[512];
  while (true) {
    const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
    // A read of 0 bytes means the client closed its end.
    if (got == 0) return false;
    // EAGAIN means everything available has been read, so the client is kept.
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    std::vector<std::string> lines;
    if (!client.connection.Receive(std::string_view(buffer, static_cast<std::size_t>(got)),
                                   lines)) {
      return false;
    }
    for (const std::string& line : lines) {
      // Lines are answered in the order received, and a reply that would overflow the unsent
      // buffer drops the client.
      if (!client.connection.QueueReply(answer(line))) return false;
    }
  }
}

bool ControlServer::Flush(Client& client) {
  while (!client.connection.unsent().empty()) {
    const std::string_view unsent = client.connection.unsent();
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A partial send erases only what went,
    // and the rest waits for the next POLLOUT.
    const ssize_t sent = ::send(client.fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EINTR;
    client.connection.Sent(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace corvane::sim
