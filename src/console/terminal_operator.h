// The menu's operator: the console, through the field editor, one-key
// choices and the pause, on whatever terminal is installed.
#pragma once
#include "base/operator.h"

class TerminalOperator : public Operator {
 public:
  OutStream& screen() override;
  bool field(const char* prompt, int length, std::uint16_t options, char* buffer) override;
  int choice(const char* prompt, const char* keys) override;
  void page_wait() override;
  void flush() override;
  bool ended() override;
  const char* last_question() override;
};
