// Routing of console input and output through the installed terminal.
#include "console/terminal.h"

#include <cstdarg>
#include <cstdio>

namespace {
// Forwards console calls to one shared Terminal pointer that starts out null, so set_terminal must
// run before the other routines.
Terminal* g_terminal = nullptr;
}

void set_terminal(Terminal* terminal) { g_terminal = terminal; }

Terminal& terminal() { return *g_terminal; }

int console_key() {
  // Flushing first puts the question on the screen before the read blocks.
  g_terminal->flush();
  return g_terminal->read_key();
}

bool console_ended() { return g_terminal->input_ended(); }

void put_char(char c) {
  g_terminal->write(&c, 1);
  g_terminal->flush();
}

void con_flush() { g_terminal->flush(); }

void con_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  out_vprintf(*g_terminal, format, args);
  va_end(args);
}
