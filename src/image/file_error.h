// Failures of the operating system's file calls, with its reason: the text of an errno value and
// the exception raised when a file cannot be created or opened.
#pragma once

#include <cstring>
#include <string>

#include "image/pixel_format.h"

// The operating system's text for an errno value, starting in lower case ("permission denied",
// "no space left on device").
inline std::string SystemErrorText(int errnum) {
  char buffer[160];
  std::string text = strerror_r(errnum, buffer, sizeof buffer);  // the GNU form returns the text
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// "cannot write the file", with the system's reason when there is one (an errno value, or 0).
inline std::string WriteFailureText(int systemError) {
  return systemError != 0 ? "cannot write the file: " + SystemErrorText(systemError)
                          : "cannot write the file";
}

// A file that cannot be created or opened: the message, ": " and the system's reason.
class EImFileError : public EImException {
 public:
  EImFileError(const std::string& message, int systemError)
      : EImException(systemError != 0 ? message + ": " + SystemErrorText(systemError) : message),
        SystemError(systemError) {}
  int SystemError;
};
