/*
 * Turns the thread's last error into text for the operator. The code is read before anything else
 * is called, since a later call could replace it. Network and disk-reserve codes have their own
 * wording here, and the rest go to the system's messages.
 */
#include "common/error_text.h"

#include "platform/disk_reserve.h"
#include "platform/last_error.h"

namespace tarnvik {

void SystemErrorText(std::string& text) {
  const int code = GetLastError();
  switch (code) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED: text = "Имя не разрешено"; return;
    case ERROR_INTERNET_CANNOT_CONNECT: text = "Ошибка при установлении соединения"; return;
    case ERROR_INTERNET_INCORRECT_USER_NAME: text = "Неверное имя пользователя"; return;
    case ERROR_INTERNET_INCORRECT_PASSWORD: text = "Неверный пароль"; return;
    case ERROR_INTERNET_OPERATION_CANCELLED: text = "Операция была отменена"; return;
    case ERROR_INTERNET_EXTENDED_ERROR: text = GetLastResponseText(); return;
    case kErrorDiskReserve: text = "Недостаточно места на диске: запись заняла бы неприкосновенный запас свободного места"; return;
    default: break;
  }
  const std::string message = SystemMessageText(code);
  // A code without a message leaves the caller's text alone, so callers fill it beforehand with a
  // fallback such as "error 13".
  if (!message.empty()) text = message;
}

}  // namespace tarnvik
