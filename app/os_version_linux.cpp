/*
 * Builds the support report's OS text on Linux: the os-release PRETTY_NAME, from /etc first and
 * /usr/lib second, then uname's system, release and machine, joined by "; " only when both parts
 * were read.
 */
#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "app/os_version.h"

namespace corvane {
namespace {

std::string PrettyName(const char* file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    // A value opening with a quote loses its first and last characters.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string OsVersionText() {
  std::string text = PrettyName("/etc/os-release");
  if (text.empty()) text = PrettyName("/usr/lib/os-release");
  utsname names{};
  if (::uname(&names) == 0) {
    if (!text.empty()) text += "; ";
    text += std::string(names.sysname) + " " + names.release + " " + names.machine;
  }
  return text;
}

}  // namespace corvane
