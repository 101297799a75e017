/*
 * Decides whether one request of a given length fits the adapter's transfer limit, and builds the
 * plain-language texts shown when it does not. LimitRefusing asks the transport once for the limit
 * of the device's path and returns that limit only when the request would not fit. The caller then
 * passes that limit and the length to TransferTooLargeMessage or TransferTooLargeReason. Both
 * texts come from MessageWith and differ only in how they end.
 */
#include "device/transfer_limit.h"

#include <string_view>

namespace corvane {
namespace {

constexpr std::string_view kLoaderDownloadIntro =
    "This enclosure's bridge is in loader mode and must first receive its loader in one request "
    "of ";
constexpr std::string_view kIdentificationReadIntro =
    "Telling which bridge this enclosure holds needs one read of ";
constexpr std::string_view kLimitMiddle =
    " bytes, but the controller of the port it is connected to takes at most ";
constexpr std::string_view kReasonOutro = " bytes in one request.";
constexpr std::string_view kLoaderDownloadOutro =
    " bytes in one request. Nothing was written to the enclosure. Connect it to a port of "
    "another USB controller, directly rather than through a hub or dock, and start the update "
    "again.";
constexpr std::string_view kIdentificationReadOutro =
    " bytes in one request, so the enclosure cannot be recognised on this port. Connect it to a "
    "port of another USB controller, directly rather than through a hub or dock.";

// The intro depends on the request kind and the ending is the caller's, so the full message and
// the reason start with the same sentence, word for word. Example: kIdentificationRead with 65536
// and 32768 gives "Telling which bridge this enclosure holds needs one read of 65536 bytes, but
// the controller of the port it is connected to takes at most 32768 bytes in one request."
std::string MessageWith(LargeRequest request, std::uint32_t length, std::uint32_t limit,
                        std::string_view outro) {
  std::string message(request == LargeRequest::kLoaderDownload ? kLoaderDownloadIntro
                                                               : kIdentificationReadIntro);
  message += std::to_string(length);
  message += kLimitMiddle;
  message += std::to_string(limit);
  message += outro;
  return message;
}

}  // namespace

bool TransferFits(std::optional<std::uint32_t> limit, std::uint32_t length) {
  // An unknown limit counts as fitting, and a length equal to the limit fits.
  return !limit || length <= *limit;
}

std::optional<std::uint32_t> LimitRefusing(const Device& device, std::uint32_t length) {
  const std::optional<std::uint32_t> limit = device.transport.MaxTransferLength(device.path);
  if (TransferFits(limit, length)) return std::nullopt;
  return limit;
}

std::string TransferTooLargeMessage(LargeRequest request, std::uint32_t length,
                                    std::uint32_t limit) {
  return MessageWith(
      request, length, limit,
      request == LargeRequest::kLoaderDownload ? kLoaderDownloadOutro : kIdentificationReadOutro);
}

std::string TransferTooLargeReason(LargeRequest request, std::uint32_t length,
                                   std::uint32_t limit) {
  // kReasonOutro closes the sentence right after the limit, without the advice about another port.
  return MessageWith(request, length, limit, kReasonOutro);
}

}  // namespace corvane
