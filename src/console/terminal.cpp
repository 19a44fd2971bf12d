// Routing of console input and output through the installed terminal.
#include "console/terminal.h"

#include <cstdarg>
#include <cstdio>

namespace {
Terminal* g_terminal = nullptr;
}

void set_terminal(Terminal* terminal) { g_terminal = terminal; }

Terminal& terminal() { return *g_terminal; }

bool has_terminal() { return g_terminal != nullptr; }

int console_key() {
  g_terminal->flush();
  return g_terminal->read_key();
}

bool console_ended() { return g_terminal->input_ended(); }

void put_char(char c) {
  g_terminal->write(&c, 1);
  g_terminal->flush();
}

void con_flush() { g_terminal->flush(); }

void show_wait() {
  con_printf("\n\nPlease, wait...");
  con_flush();
}

void print_heading(const char* title) {
  con_printf("\n\n\n-------------------------------------------------");
  con_printf("\n%s", title);
  con_printf("\n-------------------------------------------------\n");
}

void con_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  out_vprintf(*g_terminal, format, args);
  va_end(args);
}
