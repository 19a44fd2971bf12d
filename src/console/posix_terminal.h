// The real console: termios without echo or line buffering on a tty, raw
// bytes on a pipe or file (one byte per key). At the end of input it writes
// nothing more, so the screen ends exactly where the last key was awaited,
// and read_key answers Escape until the program has unwound. On a tty every key is decoded
// whole: cursor and function keys become a lead code 224 and a second code,
// and a control sequence, a mouse report or a character beyond ASCII never
// leaves a byte behind to be read as typed text. The tty's settings come
// back on every way out (Ctrl-C, Ctrl-\, a kill, a hang-up) and while the
// program is stopped (Ctrl-Z). Keys typed ahead are dropped before each
// question, and a refused key rings the bell, on a tty only: a pipe's bytes
// are a script's answers and its output a record, both kept as they are.
#pragma once
#include <termios.h>

#include "console/terminal.h"

class PosixTerminal : public Terminal {
 public:
  // open puts a tty into key-at-a-time mode and installs the signal handlers
  // that restore it (on termination and on a stop) and set the mode again
  // when the program goes on. Returns false when the tty cannot be set up.
  bool open();
  // restore gives the tty back its settings (safe to call more than once).
  void restore();
  int read_key() override;
  void write(const char* data, std::size_t n) override;
  void flush() override;
  void discard_typeahead() override;
  void bell() override;

 private:
  int read_byte(int timeout_ms);  // -1 on timeout, -2 at the end of input
  int escape_sequence();
  int utf8_character(int lead);
  int two_code_key(int lead, int second);
  bool tty_ = false;
  bool bell_ = false;  // keys from a tty and output to one: someone hears it
  int pending_ = -1;  // second code of a two-code key
  int pushed_ = -1;   // a byte read ahead that belongs to the next key
};

