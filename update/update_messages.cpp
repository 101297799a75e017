#include "update/update_messages.h"

namespace corvane {

std::string ErasedConfigurationBlockMessage(std::string_view newest_backup) {
  std::string message(kErasedConfigurationBlockText);
  if (newest_backup.empty()) return message;
  const std::string file(newest_backup);
  message += " ";
  message += kNewestBackupIntro;
  message += file + ". ";
  message += kRestoreCommandIntro;
  message += "\"" + file + "\"";
  return message;
}

std::string BackupNotKeptMessage(std::string_view reason) {
  std::string message(kBackupNotKeptIntro);
  message += reason;
  message += ".";
  message += kBackupNotKeptOutro;
  return message;
}

}  // namespace corvane
