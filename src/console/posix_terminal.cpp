// termios set-up, key decoding, job-control stops and the end-of-input rule
// of the real console. The signal handlers here call async-signal-safe
// functions only.
#include "console/posix_terminal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>


namespace {

// Kept at file scope so the signal handlers can reach them: the operator's
// settings, the key-at-a-time settings and the stop handler to put back.
struct termios g_saved;
struct termios g_keys;
volatile sig_atomic_t g_saved_valid = 0;
struct sigaction g_stop_action;

// The bytes of one key arrive together; a gap this long ends a key, and so
// tells a lone Escape from the start of a control sequence.
constexpr int kKeyGapMs = 50;

// Second codes of two-code keys that no routine acts on: a key this console
// has no name for (an unknown control sequence, a character beyond ASCII, a
// stray byte), and Ctrl-@, which the PC keyboard sends as 0 and 3.
constexpr int kUnnamedKey = 0;
constexpr int kCtrlAtCode = 3;

void restore_saved() {
  if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

// enter_key_mode sets key-at-a-time no-echo mode again, from the foreground
// only: a background job that changed the settings would be stopped by
// SIGTTOU, and it gets SIGCONT again when it is brought to the front.
void enter_key_mode() {
  if (g_saved_valid && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &g_keys);
}

void on_termination_signal(int sig) {
  restore_saved();
  signal(sig, SIG_DFL);
  raise(sig);
}

// on_stop_signal gives the operator's settings back before the program
// stops, since the shell shows its own prompt while the job is stopped.
void on_stop_signal(int) {
  const int saved_errno = errno;
  restore_saved();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  raise(SIGTSTP);  // held until the unblock below: SIGTSTP is blocked while its handler runs
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the program stops here
  // Going on: after SIGCONT, or at once when the kernel discarded the stop
  // (a process group without a shell to resume it). Either way the keys
  // must not echo from here on.
  sigaction(SIGTSTP, &g_stop_action, nullptr);
  enter_key_mode();
  errno = saved_errno;
}

// on_continue_signal covers every resumption, a SIGSTOP's included: the
// shell put its line mode back while the program was stopped.
void on_continue_signal(int) {
  const int saved_errno = errno;
  enter_key_mode();
  errno = saved_errno;
}

// Second codes of the PC keyboard's keys without a character.
int csi_tilde_code(int param) {
  switch (param) {
    case 1: case 7: return 71;   // Home
    case 2: return 82;           // Insert
    case 3: return 83;           // Delete
    case 4: case 8: return 79;   // End
    case 5: return 73;           // Page Up
    case 6: return 81;           // Page Down
    case 11: case 12: case 13: case 14: case 15: return 59 + (param - 11);  // F1..F5
    case 17: case 18: case 19: case 20: case 21: return 64 + (param - 17);  // F6..F10
    case 23: return 133;         // F11
    case 24: return 134;         // F12
    default: return 0;
  }
}

int final_code(int c) {
  switch (c) {
    case 'A': return 72;  // Up
    case 'B': return 80;  // Down
    case 'C': return 77;  // Right
    case 'D': return 75;  // Left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': return 59;  // F1..F4 (SS3 form)
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
  }
}

}  // namespace

bool PosixTerminal::open() {
  tty_ = isatty(STDIN_FILENO) == 1;
  if (!tty_) return true;
  bell_ = isatty(STDOUT_FILENO) == 1;
  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  g_saved_valid = 1;
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  // SIGQUIT (Ctrl-\) too: its default action would leave the shell without
  // echo, in key-at-a-time mode.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  g_keys = g_saved;
  // No echo and no line buffering; output processing stays on so "\n" starts
  // a new line; CR stays CR so Enter arrives as 13.
  g_keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  g_keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  g_keys.c_cc[VMIN] = 1;
  g_keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_keys) != 0) return false;
  std::atexit(restore_saved);
  // Stops and resumptions interrupt nothing the program is doing.
  g_stop_action = {};
  g_stop_action.sa_handler = on_stop_signal;
  g_stop_action.sa_flags = SA_RESTART;
  sigemptyset(&g_stop_action.sa_mask);
  sigaction(SIGTSTP, &g_stop_action, nullptr);
  struct sigaction resume {};
  resume.sa_handler = on_continue_signal;
  resume.sa_flags = SA_RESTART;
  sigemptyset(&resume.sa_mask);
  sigaction(SIGCONT, &resume, nullptr);
  return true;
}

void PosixTerminal::restore() { restore_saved(); }

void PosixTerminal::write(const char* data, std::size_t n) {
  // What the routines write while they unwind after the end of input (the
  // blanking of a passphrase's stars, the rest of a listing) was never shown
  // to anyone: the screen stops at the last key that was awaited.
  if (input_ended()) return;
  std::fwrite(data, 1, n, stdout);
}

void PosixTerminal::flush() { std::fflush(stdout); }

void PosixTerminal::discard_typeahead() {
  if (!tty_) return;
  // The tty's queue, and what this side holds of it: a byte read ahead
  // starts a key typed later, and a second code left over belongs to a key
  // that no routine has taken whole.
  tcflush(STDIN_FILENO, TCIFLUSH);
  pending_ = -1;
  pushed_ = -1;
}

void PosixTerminal::bell() {
  if (bell_) write("\a", 1);
}

int PosixTerminal::read_byte(int timeout_ms) {
  if (pushed_ >= 0) {
    const int c = pushed_;
    pushed_ = -1;
    return c;
  }
  if (timeout_ms >= 0) {
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r == 0) return -1;
  }
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -2;
  }
}

int PosixTerminal::two_code_key(int lead, int second) {
  pending_ = second;
  return lead;
}

// escape_sequence decodes what follows an Escape. A control sequence (CSI,
// "ESC [", or SS3, "ESC O") is taken whole, whatever its length: parameter
// bytes 0x30-0x3F and intermediate bytes 0x20-0x2F up to one final byte
// 0x40-0x7E. Only the first parameter names a key ("ESC [6;5~" is Page Down
// with Ctrl); modifiers are dropped.
int PosixTerminal::escape_sequence() {
  const int introducer = read_byte(kKeyGapMs);
  if (introducer < 0) return KEY_ESCAPE;
  if (introducer != '[' && introducer != 'O') {
    pushed_ = introducer;  // Escape, then a key typed right after it
    return KEY_ESCAPE;
  }
  int param = 0;
  bool in_first_param = true;
  bool bare = true;  // no parameter or intermediate byte
  int final = -1;
  for (;;) {
    const int c = read_byte(kKeyGapMs);
    if (c < 0) break;  // cut short: what came is dropped
    if (c >= 0x40 && c <= 0x7E) {
      final = c;
      break;
    }
    if (c < 0x20 || c > 0x3F) {  // no part of a sequence: a key of its own
      pushed_ = c;
      break;
    }
    bare = false;
    if (in_first_param && c >= '0' && c <= '9') {
      if (param < 1000) param = param * 10 + (c - '0');
    } else {
      in_first_param = false;
    }
  }
  int code = kUnnamedKey;
  if (introducer == '[' && final == 'M' && bare) {
    // An X10 mouse report: button, column and row follow as three raw bytes
    // (any values, printable ones included).
    for (int i = 0; i < 3; ++i) {
      if (read_byte(kKeyGapMs) < 0) break;
    }
  } else if (introducer == '[' && final == '~') {
    code = csi_tilde_code(param);
  } else if (final >= 0) {
    code = final_code(final);
  }
  return two_code_key(KEY_LEAD_EXTENDED, code);
}

// utf8_character takes the continuation bytes of a multi-byte character
// after its lead byte. Fields take printable ASCII from a terminal, so the
// whole character is one key without a character; so is a stray
// continuation byte or a byte that cannot start a character.
int PosixTerminal::utf8_character(int lead) {
  int continuation = 0;
  if (lead >= 0xC2 && lead <= 0xDF) continuation = 1;
  else if (lead >= 0xE0 && lead <= 0xEF) continuation = 2;
  else if (lead >= 0xF0 && lead <= 0xF4) continuation = 3;
  for (int i = 0; i < continuation; ++i) {
    const int c = read_byte(kKeyGapMs);
    if (c < 0) break;
    if (c < 0x80 || c > 0xBF) {  // the character was cut short; c starts the next key
      pushed_ = c;
      break;
    }
  }
  return two_code_key(KEY_LEAD_EXTENDED, kUnnamedKey);
}

int PosixTerminal::read_key() {
  if (pending_ >= 0) {
    const int k = pending_;
    pending_ = -1;
    return k;
  }
  if (input_ended()) return KEY_ESCAPE;
  const int c = read_byte(-1);
  if (c == -2) {
    std::fflush(stdout);
    end_input();
    return KEY_ESCAPE;
  }
  if (c == 127) return KEY_BACKSPACE;
  if (!tty_) return c;  // a pipe or file: one byte per key, as it comes
  if (c == KEY_ESCAPE) return escape_sequence();
  // Byte 0 would otherwise be taken for a lead code and swallow the next key.
  if (c == 0) return two_code_key(KEY_LEAD_NUL, kCtrlAtCode);
  if (c >= 0x80) return utf8_character(c);
  return c;
}
