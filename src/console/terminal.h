// The terminal behind the menu's operator: key codes in, bytes out. Tests
// plug in a scripted terminal; the program a POSIX one. Only the console
// and the program's entry reach it; operations ask through base/operator.h.
#pragma once
#include <cstddef>

#include "base/out_stream.h"

// Key codes that read_key delivers and the routines act on.
inline constexpr int KEY_ENTER = 13;
inline constexpr int KEY_LINE_FEED = 10;
inline constexpr int KEY_ESCAPE = 27;
inline constexpr int KEY_BACKSPACE = 8;
// Lead codes of a key that produces no character (cursor and function keys).
inline constexpr int KEY_LEAD_NUL = 0;
inline constexpr int KEY_LEAD_EXTENDED = 224;

class Terminal : public OutStream {
 public:
  // read_key returns one key code 0..255, blocking; nothing is echoed. Once
  // input has ended it returns KEY_ESCAPE on every call, so that every
  // dialogue leaves the way it does on Escape and its buffers' destructors
  // run on the way back to main.
  virtual int read_key() = 0;
  // flush makes everything written so far visible.
  virtual void flush() = 0;
  // discard_typeahead drops the keys typed but not yet read. A question is
  // answered only by keys pressed once it stands on the screen: keys typed
  // ahead (the rest of a passphrase, a Y meant for an earlier question) must
  // not answer it. Only a person at a terminal types ahead; keys that come
  // from a pipe or file are the script's answers, so there it does nothing.
  virtual void discard_typeahead() {}
  // bell tells the operator at a terminal that a key was refused, since a
  // refused key shows nothing. Nothing on a pipe or file.
  virtual void bell() {}
  // input_ended turns true when the keys have run out, and stays true.
  bool input_ended() const { return input_ended_; }

 protected:
  void end_input() { input_ended_ = true; }

 private:
  bool input_ended_ = false;
};

// set_terminal installs the console every routine below talks to.
void set_terminal(Terminal* terminal);
Terminal& terminal();

// console_key flushes pending output, then waits for one key code.
int console_key();
// console_ended reports whether the installed terminal's keys have run out;
// a routine that would ask again instead returns, as it does on Escape.
bool console_ended();
// put_char shows one character at once.
void put_char(char c);
// con_printf writes formatted text to the console.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// con_flush makes everything written so far visible; called before any call
// that may block for long (a lock, a token, a sync to disk), so that the
// screen never stands still with its last words unwritten.
void con_flush();

