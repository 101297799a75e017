#pragma once

// The emulator's listening sockets and the clients of its control socket. Whoever can connect
// drives the enclosure (pulls its cable, puts other firmware in), so a socket is made only in a
// private folder (this user's, no access for anyone else) with mode 0600, and never in place of
// something that is not a socket. A control client is served without ever blocking the emulator,
// whose USB link must keep moving: replies are queued and sent as the client's socket takes them,
// and a client that sends an endless line or reads none of its replies is dropped once its buffer
// passes a bound.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

// A listening Unix stream socket, or why there is none.
struct ListeningSocket {
  int fd = -1;
  ino_t inode = 0;  // the socket file made, so that only it is removed again
  std::string error;
};

// Listens on `path`. Refused, with nothing changed: a folder that is not a folder owned by this
// user with no access for group and others, or a `path` that exists and is not a socket (a file,
// a link, a folder). A socket left at `path` by an earlier run is replaced.
ListeningSocket ListenOnPrivateSocket(const std::string& path);
// Removes the socket file at `path` when it is still the one `socket` made; closes the socket.
void RemoveListeningSocket(const std::string& path, ListeningSocket& socket);

// One control client's bytes: the line it is sending and the replies it has not taken yet.
class ControlConnection {
 public:
  static constexpr std::size_t kLongestLine = 1024;
  static constexpr std::size_t kMostUnsentReplies = 64 * 1024;

  // Adds received bytes and appends every line they complete (without its newline) to `lines`.
  // False when the line being received grows past kLongestLine: the client is to be dropped.
  bool Receive(std::string_view bytes, std::vector<std::string>& lines);
  // Queues `reply` and a newline. False when the replies not yet sent would pass
  // kMostUnsentReplies: the client reads none of them and is to be dropped.
  bool QueueReply(std::string_view reply);
  std::string_view unsent() const { return unsent_; }
  void Sent(std::size_t count) { unsent_.erase(0, count); }

 private:
  std::string line_;
  std::string unsent_;
};

// The clients of one listening control socket.
class ControlServer {
 public:
  using Answer = std::function<std::string(const std::string& line)>;

  // `listener` stays the caller's; every client socket is the server's.
  explicit ControlServer(int listener) : listener_(listener) {}
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The descriptors to poll: the listener, and each client (for output too while replies wait).
  void AddPollDescriptors(std::vector<pollfd>& fds) const;
  // Serves what `ready` (the polled descriptors, any order, others ignored) says: accepts new
  // clients, answers each complete line with `answer`, sends what waits. Never blocks.
  void Serve(std::span<const pollfd> ready, const Answer& answer);
  std::size_t clients() const { return clients_.size(); }

 private:
  struct Client {
    int fd;
    ControlConnection connection;
  };
  void Accept();
  // Reads and answers; false when the client is to be closed.
  bool ReadFrom(Client& client, const Answer& answer);
  // Sends what the socket takes now; false when the connection broke.
  static bool Flush(Client& client);

  int listener_;
  std::vector<Client> clients_;
};

}  // namespace corvane::sim
