#pragma once

// How a request opens a Linux device node, apart from the open itself, so that everything that
// opens a node for a request (the transport, the rights check, a helper that opens nodes for
// another process) opens it alike.

#include <string_view>

#include "device/scsi_transport.h"

namespace corvane {

// A SCSI generic node (/dev/sgN), as opposed to a disk's block node (/dev/sdX).
bool IsScsiGenericNode(std::string_view node);

// The open(2) flags of a request on `node`; always O_NONBLOCK and O_CLOEXEC besides.
//  - SCSI generic node: read and write, for both modes. The sg driver lets a node opened read-only
//    pass only the kernel's list of harmless commands, and the bridge's vendor commands are not on
//    it. An exclusive open adds O_EXCL, which keeps other pass-through users (smartd, udisks) off
//    the bridge for the one write command while a mounted file system, which holds the block node,
//    is not affected.
//  - Block node: a shared open (every data-in request) is read-only. udev watches block nodes and
//    turns the close of one opened for writing into a "change" event, which the window takes for a
//    device notice and answers with a rescan whose requests would open the node again: scans
//    without end. A process with CAP_SYS_RAWIO, the only one whose vendor commands the block layer
//    passes, is let through on a read-only open as well. An exclusive open is read and write
//    without O_EXCL, which the kernel refuses whenever the disk is mounted.
int NodeOpenFlags(std::string_view node, OpenMode mode);

}  // namespace corvane
