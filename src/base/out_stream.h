// Where formatted text goes: the console, an output file, a string in a test.
// Every layer that writes text writes to one of these, never to stdout.
#pragma once
#include <cstdarg>
#include <cstddef>

class OutStream {
 public:
  virtual ~OutStream() = default;
  virtual void write(const char* data, std::size_t n) = 0;
};

// out_printf writes formatted text to any stream (longer results are cut at 1023 bytes).
void out_printf(OutStream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// out_vprintf is out_printf for a caller that has its own arguments; the
// attribute lets the compiler check the caller's format in its place.
void out_vprintf(OutStream& out, const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));

// A listing's pause once a page is full, given by whoever the listing is
// shown to; a listing written to a file or a pipe has none.
class Pager {
 public:
  virtual ~Pager() = default;
  // page_wait pauses until the page has been read; its words are erased
  // again and stand in for the line end that follows.
  virtual void page_wait() = 0;
};
