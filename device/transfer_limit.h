#pragma once

// A port driver refuses, rather than splits, a pass-through request that carries more data than
// its adapter takes in one (the adapter's maximum transfer length), and the refusal looks like any
// other failed command. Two requests carry 64 KiB in one command: the manufacturing loader
// download of a bridge in loader mode, and the identification read of a bridge whose buffer id 1
// is 64 KiB. Where the platform reports a smaller limit they are not sent, and the user is told
// why in plain words.

#include <cstdint>
#include <optional>
#include <string>

#include "device/device.h"

namespace corvane {

// True when one request of `length` bytes fits `limit`; with no limit known it fits.
bool TransferFits(std::optional<std::uint32_t> limit, std::uint32_t length);

// The limit of the adapter behind `device` when one request of `length` bytes does not fit it;
// nullopt when it fits or no limit is known. Asks the transport once.
std::optional<std::uint32_t> LimitRefusing(const Device& device, std::uint32_t length);

// The requests that carry more than some adapters take.
enum class LargeRequest {
  kLoaderDownload,      // the manufacturing loader, in loader mode, before anything is written
  kIdentificationRead,  // buffer id 1, read whole to tell which bridge it is
};

// What the user is told when `request` needs `length` bytes in one request and the adapter takes
// at most `limit`.
std::string TransferTooLargeMessage(LargeRequest request, std::uint32_t length,
                                    std::uint32_t limit);
// Its first sentence alone: what was needed and what the adapter takes.
std::string TransferTooLargeReason(LargeRequest request, std::uint32_t length, std::uint32_t limit);

}  // namespace corvane
