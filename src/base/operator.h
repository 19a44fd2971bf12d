// The operator seam: the only way an operation asks a question or shows a
// line. The menu's operator is the console; a subcommand's answers nothing,
// so an operation that would need an answer there ends as it does on Escape.
// Nothing below the operations knows which one it talks to.
#pragma once
#include <cstdint>

#include "base/out_stream.h"

// How a field edits its text (several may be combined).
inline constexpr std::uint16_t FIELD_BRACKETED = 0x0001;    // the text between [ and ]
inline constexpr std::uint16_t FIELD_START_EMPTY = 0x0002;  // the given text is not offered
inline constexpr std::uint16_t FIELD_RAW = 0x0004;          // no ": " after the prompt
inline constexpr std::uint16_t FIELD_HEX_UPPER = 0x0008;    // hexadecimal digits, shown in upper case
inline constexpr std::uint16_t FIELD_HEX = 0x0010;          // hexadecimal digits as typed
inline constexpr std::uint16_t FIELD_DIGITS = 0x0020;       // decimal digits only
inline constexpr std::uint16_t FIELD_SECRET = 0x8000;       // a passphrase or PIN: shown as '*'

// What a one-key choice answers when the operator leaves (Escape, the end of
// input, or an operator that answers nothing).
inline constexpr int kChoiceLeft = 27;

class Operator : public Pager {
 public:

  // screen is where an operation's headings, listings, notices and refusals
  // go; an operator without a screen swallows them.
  virtual OutStream& screen() = 0;

  // field edits buffer (length bytes, the caller's) after the prompt: true
  // when accepted, false on Escape, at the end of input, or without an answer.
  virtual bool field(const char* prompt, int length, std::uint16_t options, char* buffer) = 0;

  // choice waits for one of keys (taken as upper case) after the prompt and
  // returns it; kChoiceLeft when the operator leaves or cannot answer.
  virtual int choice(const char* prompt, const char* keys) = 0;

  // flush makes what was written visible before something that may take long.
  virtual void flush() = 0;

  // ended says whether the operator's answers have run out for good; an
  // operation that would ask again returns instead, as on Escape.
  virtual bool ended() = 0;

  // last_question is the last line of the last question put ("" before any),
  // so that a cancellation's journal entry can say where the operator left.
  virtual const char* last_question() = 0;

  // confirm asks a Y/N question: true for Y.
  bool confirm(const char* question) { return choice(question, "YN") == 'Y'; }

  // notice writes formatted text to the screen.
  void notice(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // heading writes an operation's title between two rules of 49 hyphens.
  void heading(const char* title);

  // show_wait says "Please, wait..." and makes it visible at once.
  void show_wait();
};

// SilentOperator answers nothing and shows nothing: the subcommands' operator,
// and that of any work done without anyone at the console.
class SilentOperator : public Operator {
 public:
  OutStream& screen() override { return sink_; }
  bool field(const char*, int, std::uint16_t, char*) override { return false; }
  int choice(const char*, const char*) override { return kChoiceLeft; }
  void page_wait() override {}
  void flush() override {}
  bool ended() override { return true; }
  const char* last_question() override { return ""; }

 private:
  class Sink : public OutStream {
   public:
    void write(const char*, std::size_t) override {}
  };
  Sink sink_;
};
