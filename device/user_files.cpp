/*
 * Formats byte counts for messages and implements the stream buffer over a NewUserFile. Characters
 * collect in a 64 KiB put area, and WriteOut hands them to the file when the area fills
 * (overflow), on flush (sync) and on destruction.
 */
#include "device/user_files.h"

namespace corvane {
namespace {

constexpr std::size_t kStreamBufferSize = 64 * 1024;

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  // Only exact multiples take the larger unit: 65536 gives "64 KiB", 1536 gives "1536 bytes", and
  // 1 gives "1 byte".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

UserFileStreamBuffer::UserFileStreamBuffer(std::unique_ptr<NewUserFile> file)
    : file_(std::move(file)), buffer_(kStreamBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

UserFileStreamBuffer::~UserFileStreamBuffer() { WriteOut(); }

bool UserFileStreamBuffer::WriteOut() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The put area is reset before the failure check, so once failed_ is set, pending bytes are
  // dropped and the buffer never grows.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (failed_ || file_ == nullptr) return false;
  if (!pending.empty() && !file_->Write(pending)) failed_ = true;
  return !failed_;
}

UserFileStreamBuffer::int_type UserFileStreamBuffer::overflow(int_type character) {
  if (!WriteOut()) return traits_type::eof();
  // Overflow called with EOF only asks for a flush, and success must be reported as a value other
  // than EOF.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(0);
  *pptr() = traits_type::to_char_type(character);
  pbump(1);
  return character;
}

int UserFileStreamBuffer::sync() { return WriteOut() ? 0 : -1; }

}  // namespace corvane
