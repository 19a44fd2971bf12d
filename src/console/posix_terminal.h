// The real console: termios without echo or line buffering on a tty (cursor
// and function keys turned into a lead code 224 and a second code), raw
// bytes on a pipe or file. The tty's settings come back on every way out.
#pragma once
#include <termios.h>

#include "console/terminal.h"

class PosixTerminal : public Terminal {
 public:
  // open puts a tty into key-at-a-time mode and installs the signal handlers
  // that restore it. Returns false when the tty cannot be set up.
  bool open();
  // restore gives the tty back its settings (safe to call more than once).
  void restore();
  int read_key() override;
  void write(const char* data, std::size_t n) override;
  void flush() override;

 private:
  int read_byte(int timeout_ms);  // -1 on timeout, -2 at the end of input
  int escape_sequence();
  bool tty_ = false;
  int pending_ = -1;
};

// Exit status when standard input ends while the program waits for a key.
inline constexpr int kExitEndOfInput = 3;
