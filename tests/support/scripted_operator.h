// An operator without a terminal: it answers each field and choice from a
// list given in advance and keeps the questions and the screen, so that an
// operation runs from its request to its outcome with nothing else behind it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/operator.h"

class ScriptedOperator : public Operator {
 public:
  // Each answer is a field's whole text or a choice's one key; "\x1b" is Escape.
  explicit ScriptedOperator(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  OutStream& screen() override { return screen_; }
  bool field(const char* prompt, int length, std::uint16_t options, char* buffer) override;
  int choice(const char* prompt, const char* keys) override;
  void page_wait() override { ++pages; }
  void flush() override {}
  bool ended() override { return ran_out_; }
  const char* last_question() override { return questions.empty() ? "" : questions.back().c_str(); }

  std::vector<std::string> questions;  // every prompt put, in order
  int pages = 0;
  const std::string& shown() const { return screen_.text; }
  bool all_answered() const { return next_ == answers_.size(); }

 private:
  struct Screen : OutStream {
    void write(const char* data, std::size_t n) override { text.append(data, n); }
    std::string text;
  };
  const std::string* next_answer(const char* prompt);

  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  bool ran_out_ = false;
  Screen screen_;
};
