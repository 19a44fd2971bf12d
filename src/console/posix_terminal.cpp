// termios set-up, key decoding and the end-of-input rule of the real console.
#include "console/posix_terminal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "console/field_input.h"

namespace {

// Kept at file scope so the signal handler can reach them.
struct termios g_saved;
volatile sig_atomic_t g_saved_valid = 0;

// A lone Escape is told from the start of a key sequence by this wait.
constexpr int kEscapeWaitMs = 50;

void restore_saved() {
  if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void on_termination_signal(int sig) {
  restore_saved();
  signal(sig, SIG_DFL);
  raise(sig);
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
  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  g_saved_valid = 1;
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  struct termios raw = g_saved;
  // No echo and no line buffering; output processing stays on so "\n" starts
  // a new line; CR stays CR so Enter arrives as 13.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
  std::atexit(restore_saved);
  return true;
}

void PosixTerminal::restore() { restore_saved(); }

void PosixTerminal::write(const char* data, std::size_t n) { std::fwrite(data, 1, n, stdout); }

void PosixTerminal::flush() { std::fflush(stdout); }

int PosixTerminal::read_byte(int timeout_ms) {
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

int PosixTerminal::escape_sequence() {
  int next = read_byte(kEscapeWaitMs);
  if (next == -1 || next == -2) return KEY_ESCAPE;
  if (next != '[' && next != 'O') {
    pending_ = next;  // Escape, then an ordinary key typed right after it
    return KEY_ESCAPE;
  }
  int code = 0;
  if (next == 'O') {
    int c = read_byte(kEscapeWaitMs);
    if (c >= 0) code = final_code(c);
  } else {
    int param = 0;
    for (int i = 0; i < 16; ++i) {
      int c = read_byte(kEscapeWaitMs);
      if (c < 0) break;
      if (c >= '0' && c <= '9') {
        param = param * 10 + (c - '0');
      } else if (c >= 0x40 && c <= 0x7E) {
        code = c == '~' ? csi_tilde_code(param) : final_code(c);
        break;
      } else if (c != ';') {
        break;
      }
    }
  }
  pending_ = code;
  return KEY_LEAD_EXTENDED;
}

int PosixTerminal::read_key() {
  if (pending_ >= 0) {
    int k = pending_;
    pending_ = -1;
    return k;
  }
  int c = read_byte(-1);
  if (c == -2) {
    std::fflush(stdout);
    restore_saved();
    std::fputs("sigilmaker: end of input\n", stderr);
    std::exit(kExitEndOfInput);
  }
  if (c == 127) return KEY_BACKSPACE;
  if (tty_ && c == KEY_ESCAPE) return escape_sequence();
  return c;
}
