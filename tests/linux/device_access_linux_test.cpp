/*
 * Tests JudgeNodeAccess, which turns the facts about opening a device node into an optional access
 * problem. The facts are an errno, a flag, the owner, the group and the mode. A problem carries a
 * reported path (the first argument), a missing-rights text naming the node (the second argument),
 * a remedy, a kind and whether elevation helps. Denials yield a rights problem and EBUSY a busy
 * one. Other errors and successful opens yield nothing, except a block node whose flag is false.
 */
#include "device/device_access_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace corvane::device_access_linux_test {
namespace {

using ::testing::HasSubstr;

// Mode 0660 gives group disk write access, so joining that group is offered as the remedy.
TEST(JudgeNodeAccessTest, ANodeThatMayNotBeOpenedNamesTheRightAndTheGroup) {
  const auto problem =
      JudgeNodeAccess("usbstor:/dev/sg2", "/dev/sg2", {EACCES, false, "root", "disk", 0660});
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->path, "usbstor:/dev/sg2");
  EXPECT_EQ(problem->missing,
            "read and write access to /dev/sg2 (owner root, group disk, mode 0660)");
  EXPECT_EQ(problem->remedy, "or add the user to the group \"disk\" and log in again");
}

// Mode 0600 leaves the group without write access, and the second case has group root with EPERM;
// both expect an empty remedy.
TEST(JudgeNodeAccessTest, NoGroupAdviceWhenTheGroupCannotWriteEither) {
  for (const NodeAccessFacts& facts : {NodeAccessFacts{EACCES, false, "root", "disk", 0600},
                                       NodeAccessFacts{EPERM, false, "root", "root", 0660}}) {
    const auto problem = JudgeNodeAccess("usbstor:/dev/sg2", "/dev/sg2", facts);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->remedy, "");
  }
}

// Without the sg driver the tool falls back to the block node, where the kernel also asks for
// CAP_SYS_RAWIO: joining the group would not be enough, so that is not advised.
TEST(JudgeNodeAccessTest, ABlockNodeThatMayNotBeOpenedAdvisesTheScsiGenericDriver) {
  const auto problem =
      JudgeNodeAccess("usbstor:/dev/sdb", "/dev/sdb", {EACCES, false, "root", "disk", 0660});
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->missing,
            "read and write access to /dev/sdb (owner root, group disk, mode 0660)");
  EXPECT_EQ(problem->remedy,
            "or load the SCSI generic driver (modprobe sg), which needs only read and write "
            "access to /dev/sgN");
  EXPECT_TRUE(problem->elevation_helps) << "root has CAP_SYS_RAWIO";
}

// EBUSY gives kBusy with an empty missing text, but the path is still the first argument.
TEST(JudgeNodeAccessTest, ANodeAnotherProgramHoldsIsBusyNotMissingRights) {
  const auto problem =
      JudgeNodeAccess("usbstor:/dev/sg2", "/dev/sg2", {EBUSY, false, "root", "disk", 0660});
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->kind, AccessProblemKind::kBusy);
  EXPECT_EQ(problem->path, "usbstor:/dev/sg2");
  EXPECT_EQ(problem->missing, "");
}

// Missing nodes, absent devices and absent media are not rights problems, so the result is empty.
TEST(JudgeNodeAccessTest, OtherOpenFailuresAreNoRightsProblem) {
  for (const int error : {ENOENT, ENXIO, ENOMEDIUM}) {
    EXPECT_FALSE(JudgeNodeAccess("usbstor:/dev/sg9", "/dev/sg9", {error, false, "", "", 0}))
        << error;
  }
}

// Error 0 means the open succeeded, and an sg node needs nothing more.
TEST(JudgeNodeAccessTest, AnOpenScsiGenericNodeIsEnough) {
  EXPECT_FALSE(JudgeNodeAccess("usbstor:/dev/sg2", "/dev/sg2", {0, false, "root", "disk", 0660}));
}

// For a block node the flag decides: with error 0 but the flag false, CAP_SYS_RAWIO is still
// reported missing.
TEST(JudgeNodeAccessTest, ABlockNodeAlsoNeedsRawIo) {
  EXPECT_FALSE(JudgeNodeAccess("usbstor:/dev/sdb", "/dev/sdb", {0, true, "root", "disk", 0660}));
  const auto problem =
      JudgeNodeAccess("usbstor:/dev/sdb", "/dev/sdb", {0, false, "root", "disk", 0660});
  ASSERT_TRUE(problem.has_value());
  EXPECT_THAT(problem->missing, HasSubstr("CAP_SYS_RAWIO"));
  EXPECT_THAT(problem->remedy, HasSubstr("modprobe sg"));
}

}  // namespace
}  // namespace corvane::device_access_linux_test
