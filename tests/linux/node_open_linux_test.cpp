#include "device/node_open_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace corvane::node_open_linux_test {
namespace {

struct OpenFlagsCase {
  const char* name;
  const char* node;
  OpenMode mode;
  int access;  // O_RDONLY or O_RDWR
  bool exclusive;
};

void PrintTo(const OpenFlagsCase& c, std::ostream* os) { *os << c.name; }

class NodeOpenFlagsTest : public ::testing::TestWithParam<OpenFlagsCase> {};

TEST_P(NodeOpenFlagsTest, OnlyWhatTheRequestNeeds) {
  const OpenFlagsCase& c = GetParam();
  const int flags = NodeOpenFlags(c.node, c.mode);
  EXPECT_EQ(flags & O_ACCMODE, c.access);
  EXPECT_EQ((flags & O_EXCL) != 0, c.exclusive);
  // A request never waits on the node's open and never hands it to a program it starts.
  EXPECT_NE(flags & O_NONBLOCK, 0);
  EXPECT_NE(flags & O_CLOEXEC, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeOpenFlagsTest,
    ::testing::Values(
        // A block node that data-in requests open for writing becomes a udev "change" event at
        // each close, and each such event a rescan.
        OpenFlagsCase{"BlockNodeDataIn", "/dev/sdb", OpenMode::kShared, O_RDONLY, false},
        // O_EXCL on a block node is refused while the disk is mounted.
        OpenFlagsCase{"BlockNodeDataOut", "/dev/sdb", OpenMode::kExclusive, O_RDWR, false},
        OpenFlagsCase{"NvmeLikeBlockNodeDataIn", "/dev/sdaa", OpenMode::kShared, O_RDONLY, false},
        // The sg driver passes vendor commands only on a node open for writing.
        OpenFlagsCase{"ScsiGenericNodeDataIn", "/dev/sg2", OpenMode::kShared, O_RDWR, false},
        OpenFlagsCase{"ScsiGenericNodeDataOut", "/dev/sg2", OpenMode::kExclusive, O_RDWR, true}),
    CaseName);

}  // namespace
}  // namespace corvane::node_open_linux_test
