/*
 * Chooses open(2) flags by node kind: read-write for SCSI generic nodes, and read-only shared or
 * read-write exclusive for block nodes.
 */
#include "device/node_open_linux.h"

#include <fcntl.h>

namespace corvane {

bool IsScsiGenericNode(std::string_view node) { return node.starts_with("/dev/sg"); }

int NodeOpenFlags(std::string_view node, OpenMode mode) {
  const int always = O_NONBLOCK | O_CLOEXEC;
  if (IsScsiGenericNode(node)) {
    return always | O_RDWR | (mode == OpenMode::kExclusive ? O_EXCL : 0);
  }
  return always | (mode == OpenMode::kExclusive ? O_RDWR : O_RDONLY);
}

}  // namespace corvane
