#pragma once

// One usbredir connection in the USB host role (libusbredirparser): the side that owns a device and
// lends it to a virtual machine, which QEMU's usb-redir device attaches to its guest. It carries
// the control requests and bulk packets of the guest to a UsbEnclosure and its answers back, and
// announces the enclosure to the guest or takes it away when its cable is plugged or pulled. A
// SuperSpeed enclosure's UAS setting moves on bulk streams: the guest allocates them through the
// link, and every packet on a stream pipe waits in the enclosure until its task answers it.

#include <usbredirparser.h>

#include <cstdint>
#include <deque>
#include <span>

#include "sim/usb_enclosure.h"

namespace corvane::sim {

class UsbredirLink {
 public:
  // Takes over `fd`, a connected stream socket; sends our hello at once.
  UsbredirLink(int fd, bool verbose);
  ~UsbredirLink();
  UsbredirLink(const UsbredirLink&) = delete;
  UsbredirLink& operator=(const UsbredirLink&) = delete;

  int fd() const { return fd_; }
  // Handles what the peer sent; false once the peer has closed the connection or broken it.
  bool Receive();
  // Sends what is queued as far as the socket takes it; false on a broken connection.
  bool Flush();
  bool wants_to_send() const;

  // Announces `enclosure` to the guest as soon as the peer is ready (its hello has arrived and an
  // earlier disconnect has been acknowledged). The enclosure must outlive the link or the next
  // Disconnect.
  void Connect(UsbEnclosure& enclosure);
  // Takes the device away from the guest; packets still waiting are dropped.
  void Disconnect();

 private:
  struct PendingIn {
    std::uint64_t id;
    std::uint8_t endpoint;
    std::uint32_t length;
  };

  void Announce();
  // Tells the guest the interface's protocol and endpoints in the enclosure's current setting.
  void SendInterfaceAndEndpoints();
  void ServePendingIn();
  // A packet of the UAS setting: on the command pipe, or on a stream of another pipe.
  void OnUasBulk(std::uint64_t id, const usb_redir_bulk_packet_header& header, std::uint32_t length,
                 std::span<const std::uint8_t> packet);
  void SendStreamCompletions();
  void Log(const char* format, ...) const;

  // Parser callbacks, called with the link as `priv`.
  static int Read(void* priv, std::uint8_t* data, int count);
  static int Write(void* priv, std::uint8_t* data, int count);
  static void OnLog(void* priv, int level, const char* message);
  static void OnHello(void* priv, usb_redir_hello_header* hello);
  static void OnReset(void* priv);
  static void OnSetConfiguration(void* priv, std::uint64_t id,
                                 usb_redir_set_configuration_header* header);
  static void OnGetConfiguration(void* priv, std::uint64_t id);
  static void OnSetAltSetting(void* priv, std::uint64_t id,
                              usb_redir_set_alt_setting_header* header);
  static void OnGetAltSetting(void* priv, std::uint64_t id,
                              usb_redir_get_alt_setting_header* header);
  static void OnCancel(void* priv, std::uint64_t id);
  static void OnAllocBulkStreams(void* priv, std::uint64_t id,
                                 usb_redir_alloc_bulk_streams_header* header);
  static void OnFreeBulkStreams(void* priv, std::uint64_t id,
                                usb_redir_free_bulk_streams_header* header);
  static void OnDisconnectAck(void* priv);
  static void OnControl(void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                        std::uint8_t* data, int data_length);
  static void OnBulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header,
                     std::uint8_t* data, int data_length);

  int fd_;
  bool verbose_;
  usbredirparser* parser_;
  bool closed_ = false;
  bool hello_received_ = false;
  bool awaiting_disconnect_ack_ = false;
  bool announced_ = false;
  UsbEnclosure* enclosure_ = nullptr;  // the enclosure to announce, while its cable is in
  std::deque<PendingIn> pending_in_;   // bulk-in requests the device has not answered yet
};

}  // namespace corvane::sim
