// The texts every operator writes the same way: notices, headings, the wait line.
#include "base/operator.h"

#include <cstdarg>

void Operator::notice(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  out_vprintf(screen(), format, args);
  va_end(args);
}

void Operator::heading(const char* title) {
  notice("\n\n\n-------------------------------------------------");
  notice("\n%s", title);
  notice("\n-------------------------------------------------\n");
}

void Operator::show_wait() {
  notice("\n\nPlease, wait...");
  flush();
}
