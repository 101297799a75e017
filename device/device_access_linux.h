#pragma once

// The Linux rules of pass-through rights, apart from the system calls that feed them, so that
// they can be tested on any machine and by any user.
//
// SG_IO on a SCSI generic node (/dev/sgN) passes every command once the node is open for reading
// and writing, so read and write access to it is all that is needed. On a block node (/dev/sdX,
// used when the sg driver is not loaded) the kernel lets only a list of harmless commands through
// unless the process holds CAP_SYS_RAWIO; the bridge's vendor commands and WRITE BUFFER are not
// on that list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/device_access.h"

namespace corvane {

// What the system said about a node.
struct NodeAccessFacts {
  // errno of the open that data-in requests make, or, on a block node, of the test for the read
  // and write access that data-out requests need; 0 when both succeeded.
  int open_error = 0;
  bool has_raw_io = false;  // the process holds CAP_SYS_RAWIO
  std::string owner;        // owner and group names of the node (numbers when they have none)
  std::string group;
  std::uint32_t mode = 0;  // permission bits of the node
};

std::optional<AccessProblem> JudgeNodeAccess(std::string_view path, std::string_view node,
                                             const NodeAccessFacts& facts);

}  // namespace corvane
