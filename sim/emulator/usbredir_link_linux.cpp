/*
 * Connects a UsbEnclosure to a usbredir peer, acting as the USB host side, through a
 * usbredirparser whose callbacks reach this object via its priv pointer. Receive and Flush move
 * bytes between the socket and the parser. Parser callbacks turn the peer's control, bulk,
 * configuration, setting and stream requests into enclosure calls and queue the answers. The
 * device is announced only when an enclosure is present, the peer's hello has arrived, no
 * announcement is active and no disconnect acknowledgement is pending. Bulk IN requests in
 * Bulk-Only mode wait in pending_in_ until the enclosure has data, while UAS stream transfers are
 * queued in the enclosure and answered as completions.
 */
#include "sim/emulator/usbredir_link_linux.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace corvane::sim {
namespace {

UsbredirLink& Self(void* priv) { return *static_cast<UsbredirLink*>(priv); }

// The endpoint index of usbredir's per-endpoint tables: direction bit, then endpoint number.
constexpr std::size_t EndpointIndex(std::uint8_t address) {
  // The direction bit moves to bit 4, above the endpoint number; for example 0x81 gives 0x10 | 1 =
  // 17, and 0x02 gives 2.
  return static_cast<std::size_t>(((address & 0x80) >> 3) | (address & 0x0F));
}

}  // namespace

UsbredirLink::UsbredirLink(int fd, bool verbose)
    : fd_(fd), verbose_(verbose), parser_(usbredirparser_create()) {
  // Every callback finds this object through priv, so the object must stay at the same address for
  // the parser's whole lifetime.
  parser_->priv = this;
  parser_->log_func = OnLog;
  parser_->read_func = Read;
  parser_->write_func = Write;
  parser_->hello_func = OnHello;
  parser_->reset_func = OnReset;
  parser_->set_configuration_func = OnSetConfiguration;
  parser_->get_configuration_func = OnGetConfiguration;
  parser_->set_alt_setting_func = OnSetAltSetting;
  parser_->get_alt_setting_func = OnGetAltSetting;
  parser_->cancel_data_packet_func = OnCancel;
  parser_->alloc_bulk_streams_func = OnAllocBulkStreams;
  parser_->free_bulk_streams_func = OnFreeBulkStreams;
  parser_->device_disconnect_ack_func = OnDisconnectAck;
  parser_->control_packet_func = OnControl;
  parser_->bulk_packet_func = OnBulk;

  // QEMU's xHCI takes a redirected device only from a host that offers the first three; the UAS
  // setting needs bulk streams.
  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  for (const int cap : {usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                        usb_redir_cap_32bits_bulk_length, usb_redir_cap_connect_device_version,
                        usb_redir_cap_device_disconnect_ack, usb_redir_cap_bulk_streams}) {
    usbredirparser_caps_set_cap(caps, cap);
  }
  // usbredirparser_fl_usb_host makes the parser act as the side that owns the device, so the
  // peer's requests arrive through the callbacks set above.
  usbredirparser_init(parser_, "corvane-enclosure-emulator", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
}

UsbredirLink::~UsbredirLink() {
  // The parser is destroyed before the socket it writes to is closed.
  usbredirparser_destroy(parser_);
  ::close(fd_);
}

void UsbredirLink::Log(const char* format, ...) const {
  if (!verbose_) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("emulator: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
}

bool UsbredirLink::Receive() {
  // Callbacks run inside do_read and may queue answers, which the Flush below then starts sending.
  const int result = usbredirparser_do_read(parser_);
  // closed_ is set by Read when the stream ended or broke, so this also reports end-of-stream even
  // when the parser did not return an I/O error.
  if (closed_ || result == usbredirparser_read_io_error) return false;
  return Flush();
}

bool UsbredirLink::Flush() {
  // What the socket does not take now stays queued; the caller polls for room and calls again.
  if (usbredirparser_has_data_to_write(parser_) == 0) return true;
  // do_write returns 0 when what the socket accepted has been written, while Write may have marked
  // the link closed in the meantime.
  return usbredirparser_do_write(parser_) == 0 && !closed_;
}

bool UsbredirLink::wants_to_send() const { return usbredirparser_has_data_to_write(parser_) > 0; }

int UsbredirLink::Read(void* priv, std::uint8_t* data, int count) {
  UsbredirLink& self = Self(priv);
  const ssize_t got = ::read(self.fd_, data, static_cast<std::size_t>(count));
  if (got > 0) return static_cast<int>(got);
  // Returning 0 tells the parser that nothing is available yet, so it is not treated as an error.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  self.closed_ = true;  // end of stream or a broken connection
  return -1;
}

int UsbredirLink::Write(void* priv, std::uint8_t* data, int count) {
  UsbredirLink& self = Self(priv);
  // errno is cleared so that the value tested below comes from this write.
  errno = 0;
  const ssize_t sent = ::write(self.fd_, data, static_cast<std::size_t>(count));
  if (sent >= 0) return static_cast<int>(sent);
  // Reporting 0 bytes written leaves the data queued in the parser for the next Flush.
  if (errno == EAGAIN || errno == EINTR) return 0;
  self.closed_ = true;
  return -1;
}

void UsbredirLink::OnLog(void* priv, int level, const char* message) {
  // Lower levels are more severe, so warnings and errors are always printed and other messages
  // only in verbose mode.
  if (level <= usbredirparser_warning || Self(priv).verbose_) {
    std::fprintf(stderr, "emulator: usbredir: %s\n", message);
  }
}

void UsbredirLink::OnHello(void* priv, usb_redir_hello_header* hello) {
  UsbredirLink& self = Self(priv);
  self.Log("peer %.64s", hello->version);
  self.hello_received_ = true;
  // Whichever comes second, the hello or Connect, triggers the actual announcement.
  self.Announce();
}

void UsbredirLink::Connect(UsbEnclosure& enclosure) {
  enclosure_ = &enclosure;
  Announce();
}

void UsbredirLink::Announce() {
  // Each condition blocks the announcement separately; for example, a reconnect during a pending
  // acknowledgement waits until OnDisconnectAck calls this again.
  if (enclosure_ == nullptr || !enclosure_->present() || announced_ || !hello_received_ ||
      awaiting_disconnect_ack_) {
    return;
  }
  // Interface and endpoint information is sent before device_connect, so the peer knows the
  // endpoints when the device appears.
  SendInterfaceAndEndpoints();
  const UsbIdentity identity = enclosure_->Identity();
  usb_redir_device_connect_header device{};
  device.speed =
      enclosure_->speed() == UsbSpeed::kSuper ? usb_redir_speed_super : usb_redir_speed_high;
  device.vendor_id = identity.vendor_id;
  device.product_id = identity.product_id;
  device.device_version_bcd = identity.device_release;
  usbredirparser_send_device_connect(parser_, &device);
  announced_ = true;
  Log("connected %04x:%04x at %s speed", identity.vendor_id, identity.product_id,
      enclosure_->speed() == UsbSpeed::kSuper ? "super" : "high");
}

void UsbredirLink::SendInterfaceAndEndpoints() {
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = 1;
  interfaces.interface[0] = 0;
  interfaces.interface_class[0] = kMassStorageClass;
  interfaces.interface_subclass[0] = kScsiTransparentSubclass;
  interfaces.interface_protocol[0] = InterfaceProtocol(enclosure_->setting());
  usbredirparser_send_interface_info(parser_, &interfaces);

  usb_redir_ep_info_header endpoints{};
  // Every slot starts invalid, so only endpoint 0 in both directions and the enclosure's current
  // bulk endpoints are usable.
  for (std::uint8_t& type : endpoints.type) type = usb_redir_type_invalid;
  for (const std::uint8_t control : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
    endpoints.type[EndpointIndex(control)] = usb_redir_type_control;
    endpoints.max_packet_size[EndpointIndex(control)] = kControlMaxPacket;
  }
  for (const BulkEndpoint& bulk : enclosure_->Endpoints()) {
    endpoints.type[EndpointIndex(bulk.address)] = usb_redir_type_bulk;
    endpoints.max_packet_size[EndpointIndex(bulk.address)] = bulk.max_packet;
    endpoints.max_streams[EndpointIndex(bulk.address)] = bulk.streams;
  }
  usbredirparser_send_ep_info(parser_, &endpoints);
}

void UsbredirLink::Disconnect() {
  // Waiting bulk IN requests are discarded without an answer, and from now on enclosure_ is null
  // until the next Connect.
  enclosure_ = nullptr;
  pending_in_.clear();
  if (!announced_) return;
  usbredirparser_send_device_disconnect(parser_);
  announced_ = false;
  // Until the peer acknowledges, packets it sent for the old device may still arrive.
  awaiting_disconnect_ack_ =
      usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) != 0;
  Log("disconnected");
}

void UsbredirLink::OnDisconnectAck(void* priv) {
  UsbredirLink& self = Self(priv);
  self.awaiting_disconnect_ack_ = false;
  self.Announce();
}

void UsbredirLink::OnReset(void* priv) {
  UsbredirLink& self = Self(priv);
  self.pending_in_.clear();
  if (!self.announced_) return;
  // The setting is read before BusReset changes it, because the endpoint table must be resent only
  // when the UAS endpoints were in use.
  const bool was_uas = self.enclosure_->setting() == kUasSetting;
  self.enclosure_->BusReset();
  self.Log("bus reset");
  // The reset took the interface back to its first setting.
  if (was_uas) self.SendInterfaceAndEndpoints();
}

void UsbredirLink::OnSetConfiguration(void* priv, std::uint64_t id,
                                      usb_redir_set_configuration_header* header) {
  UsbredirLink& self = Self(priv);
  usb_redir_configuration_status_header status{};
  // While no device is announced, the peer gets an I/O error and configuration 0.
  status.status = usb_redir_ioerror;
  if (self.announced_) {
    const bool was_uas = self.enclosure_->setting() == kUasSetting;
    status.status = self.enclosure_->SetConfiguration(header->configuration) ? usb_redir_success
                                                                             : usb_redir_stall;
    status.configuration = self.enclosure_->configuration();
    // When the interface was in the UAS setting, the endpoint table is resent so the peer sees the
    // setting the enclosure now reports.
    if (was_uas) self.SendInterfaceAndEndpoints();
  }
  usbredirparser_send_configuration_status(self.parser_, id, &status);
}

void UsbredirLink::OnGetConfiguration(void* priv, std::uint64_t id) {
  UsbredirLink& self = Self(priv);
  usb_redir_configuration_status_header status{};
  status.status = self.announced_ ? usb_redir_success : usb_redir_ioerror;
  if (self.announced_) status.configuration = self.enclosure_->configuration();
  usbredirparser_send_configuration_status(self.parser_, id, &status);
}

void UsbredirLink::OnSetAltSetting(void* priv, std::uint64_t id,
                                   usb_redir_set_alt_setting_header* header) {
  UsbredirLink& self = Self(priv);
  usb_redir_alt_setting_status_header status{};
  status.interface = header->interface;
  status.alt = header->alt;
  status.status = usb_redir_ioerror;
  if (self.announced_) {
    // Queued IN requests belong to the old setting's endpoints and are discarded.
    self.pending_in_.clear();
    if (self.enclosure_->SetInterface(header->interface, header->alt)) {
      // The guest learns the new setting's endpoints before it uses them.
      self.SendInterfaceAndEndpoints();
      status.status = usb_redir_success;
    } else {
      status.status = usb_redir_stall;
    }
    self.Log("set interface %u setting %u: %s", header->interface, header->alt,
             status.status == usb_redir_success ? "ok" : "stall");
  }
  usbredirparser_send_alt_setting_status(self.parser_, id, &status);
}

void UsbredirLink::OnGetAltSetting(void* priv, std::uint64_t id,
                                   usb_redir_get_alt_setting_header* header) {
  UsbredirLink& self = Self(priv);
  usb_redir_alt_setting_status_header status{};
  status.interface = header->interface;
  // Only interface 0 exists, so any other interface number stalls.
  status.status = self.announced_ && header->interface == 0 ? usb_redir_success : usb_redir_stall;
  if (status.status == usb_redir_success) status.alt = self.enclosure_->setting();
  usbredirparser_send_alt_setting_status(self.parser_, id, &status);
}

void UsbredirLink::OnAllocBulkStreams(void* priv, std::uint64_t id,
                                      usb_redir_alloc_bulk_streams_header* header) {
  UsbredirLink& self = Self(priv);
  usb_redir_bulk_streams_status_header status{};
  status.endpoints = header->endpoints;
  status.no_streams = header->no_streams;
  status.status = usb_redir_inval;
  if (self.announced_ && header->endpoints != 0) {
    // Every endpoint asked for must have at least that many streams in the current setting.
    std::uint32_t with_streams = 0;
    for (const BulkEndpoint& bulk : self.enclosure_->Endpoints()) {
      // The bits follow the same endpoint numbering as the peer's mask; for example endpoint 0x81
      // with enough streams sets bit 17.
      if (bulk.streams >= header->no_streams) with_streams |= 1u << EndpointIndex(bulk.address);
    }
    // Requesting zero streams, or any endpoint whose stream count is too low, leaves the answer at
    // usb_redir_inval.
    if ((header->endpoints & ~with_streams) == 0 && header->no_streams > 0) {
      status.status = usb_redir_success;
    }
  }
  self.Log("allocate %u streams on endpoints %08x: %s", header->no_streams, header->endpoints,
           status.status == usb_redir_success ? "ok" : "refused");
  usbredirparser_send_bulk_streams_status(self.parser_, id, &status);
}

void UsbredirLink::OnFreeBulkStreams(void* priv, std::uint64_t id,
                                     usb_redir_free_bulk_streams_header* header) {
  UsbredirLink& self = Self(priv);
  usb_redir_bulk_streams_status_header status{};
  status.endpoints = header->endpoints;
  status.status = self.announced_ ? usb_redir_success : usb_redir_ioerror;
  usbredirparser_send_bulk_streams_status(self.parser_, id, &status);
}

void UsbredirLink::OnCancel(void* priv, std::uint64_t id) {
  UsbredirLink& self = Self(priv);
  // A Bulk-Only IN request still waiting here is answered as cancelled with no data.
  for (auto it = self.pending_in_.begin(); it != self.pending_in_.end(); ++it) {
    if (it->id != id) continue;
    usb_redir_bulk_packet_header header{};
    header.endpoint = it->endpoint;
    header.status = usb_redir_cancelled;
    usbredirparser_send_bulk_packet(self.parser_, id, &header, nullptr, 0);
    self.pending_in_.erase(it);
    return;
  }
  // Otherwise the id may be a UAS stream transfer; if the enclosure cancels one, its completion
  // goes out with the others.
  if (self.announced_ && self.enclosure_->CancelStreamTransfer(id)) self.SendStreamCompletions();
}

void UsbredirLink::OnControl(void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                             std::uint8_t* data, int /*data_length*/) {
  UsbredirLink& self = Self(priv);
  // The answer starts as a copy of the request, so for an OUT request the length reported back is
  // the length the peer sent.
  usb_redir_control_packet_header answer = *header;
  std::vector<std::uint8_t> reply;
  if (!self.announced_) {
    answer.status = usb_redir_ioerror;
    answer.length = 0;
  } else {
    const ControlSetup setup{header->requesttype, header->request, header->value, header->index,
                             header->length};
    ControlReply control = self.enclosure_->Control(setup);
    self.Log("control %02x %02x %04x %04x %u: %s", header->requesttype, header->request,
             header->value, header->index, header->length, control.stall ? "stall" : "ok");
    answer.status = control.stall ? usb_redir_stall : usb_redir_success;
    if ((header->endpoint & 0x80) != 0) {
      reply = std::move(control.data);
      // A stalled IN request returns no data and a length of 0.
      answer.length = static_cast<std::uint16_t>(control.stall ? 0 : reply.size());
      if (control.stall) reply.clear();
    }
  }
  // The packet data belongs to the parser and is handed back to it here.
  if (data) usbredirparser_free_packet_data(self.parser_, data);
  usbredirparser_send_control_packet(self.parser_, id, &answer, reply.data(),
                                     static_cast<int>(reply.size()));
}

void UsbredirLink::OnBulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header,
                          std::uint8_t* data, int data_length) {
  UsbredirLink& self = Self(priv);
  // The length is split into a high and a low 16-bit half; for example length_high 1 with length 0
  // gives 65536.
  const std::uint32_t length = std::uint32_t{header->length_high} << 16 | header->length;
  const std::span<const std::uint8_t> packet(data,
                                             data ? static_cast<std::size_t>(data_length) : 0);
  // In the UAS setting, every bulk packet takes the stream or command-pipe path below instead.
  if (self.announced_ && self.enclosure_->setting() == kUasSetting) {
    self.OnUasBulk(id, *header, length, packet);
    if (data) usbredirparser_free_packet_data(self.parser_, data);
    return;
  }
  if ((header->endpoint & 0x80) != 0) {
    if (data) usbredirparser_free_packet_data(self.parser_, data);
    // An IN request is not answered immediately; it waits until the enclosure has data to send.
    self.pending_in_.push_back(PendingIn{id, header->endpoint, length});
    self.ServePendingIn();
    return;
  }

  usb_redir_bulk_packet_header answer = *header;
  answer.status = usb_redir_ioerror;
  std::uint32_t accepted = 0;
  if (self.announced_ && header->endpoint == kBulkOutEndpoint) {
    const BulkOutReply reply = self.enclosure_->BulkOut(packet);
    answer.status = reply.stall ? usb_redir_stall : usb_redir_success;
    accepted = reply.accepted;
  }
  if (data) usbredirparser_free_packet_data(self.parser_, data);
  // The guest learns how much the device took; an answer of 0 bytes would make it reset the port.
  answer.length = static_cast<std::uint16_t>(accepted);
  answer.length_high = static_cast<std::uint16_t>(accepted >> 16);

  // The packet goes unanswered, and the device is withdrawn instead.
  if (self.announced_ && !self.enclosure_->present()) {
    // The cable came out with this packet: the command it carried never ends.
    self.Disconnect();
    return;
  }
  usbredirparser_send_bulk_packet(self.parser_, id, &answer, nullptr, 0);
  // The OUT packet may have made data or status ready, so waiting IN requests are retried.
  self.ServePendingIn();
}

void UsbredirLink::OnUasBulk(std::uint64_t id, const usb_redir_bulk_packet_header& header,
                             std::uint32_t length, std::span<const std::uint8_t> packet) {
  if (const std::optional<StreamPipe> pipe = StreamPipeOf(header.endpoint)) {
    const bool in = (header.endpoint & 0x80) != 0;
    enclosure_->QueueStreamTransfer(
        StreamTransfer{id, *pipe, static_cast<std::uint16_t>(header.stream_id), length,
                       in ? std::vector<std::uint8_t>()
                          : std::vector<std::uint8_t>(packet.begin(), packet.end())});
    SendStreamCompletions();
    return;
  }
  usb_redir_bulk_packet_header answer = header;
  answer.status = usb_redir_stall;
  answer.length = answer.length_high = 0;
  if (header.endpoint == kCommandEndpoint) {
    enclosure_->CommandPipe(packet);
    answer.status = usb_redir_success;
    // The whole command packet is reported as taken.
    answer.length = static_cast<std::uint16_t>(packet.size());
    answer.length_high = static_cast<std::uint16_t>(packet.size() >> 16);
    if (!enclosure_->present()) {
      // The cable came out with this command: nothing of it ends.
      Disconnect();
      return;
    }
  }
  // Any other endpoint, and one that is not a stream pipe, is answered with a stall and a length
  // of 0.
  usbredirparser_send_bulk_packet(parser_, id, &answer, nullptr, 0);
  SendStreamCompletions();
}

void UsbredirLink::SendStreamCompletions() {
  for (StreamCompletion& completion : enclosure_->TakeStreamCompletions()) {
    usb_redir_bulk_packet_header answer{};
    answer.endpoint = EndpointOf(completion.pipe);
    answer.stream_id = completion.stream;
    answer.status = completion.cancelled ? usb_redir_cancelled : usb_redir_success;
    // For data out, the length is what the enclosure took from the host; for the other pipes, it
    // is the size of the data returned.
    const auto moved = completion.pipe == StreamPipe::kDataOut
                           ? completion.taken
                           : static_cast<std::uint32_t>(completion.data.size());
    answer.length = static_cast<std::uint16_t>(moved);
    answer.length_high = static_cast<std::uint16_t>(moved >> 16);
    usbredirparser_send_bulk_packet(parser_, completion.id, &answer, completion.data.data(),
                                    static_cast<int>(completion.data.size()));
  }
}

void UsbredirLink::ServePendingIn() {
  while (!pending_in_.empty()) {
    const PendingIn request = pending_in_.front();
    usb_redir_bulk_packet_header answer{};
    answer.endpoint = request.endpoint;
    std::vector<std::uint8_t> data;
    // Requests on an endpoint other than the bulk IN endpoint, or left over after the device went
    // away, end with an I/O error and no data.
    if (!announced_ || request.endpoint != kBulkInEndpoint) {
      answer.status = usb_redir_ioerror;
    } else {
      std::optional<BulkInReply> reply = enclosure_->BulkIn(request.length);
      // Requests are answered strictly in order, so every later request also waits behind this
      // one.
      if (!reply) return;  // nothing to send yet: the request waits
      answer.status = reply->stall ? usb_redir_stall : usb_redir_success;
      data = std::move(reply->data);
    }
    answer.length = static_cast<std::uint16_t>(data.size());
    answer.length_high = static_cast<std::uint16_t>(data.size() >> 16);
    // The request is removed only once it is answered, so one that must wait stays at the front.
    pending_in_.pop_front();
    usbredirparser_send_bulk_packet(parser_, request.id, &answer, data.data(),
                                    static_cast<int>(data.size()));
  }
}

}  // namespace corvane::sim
