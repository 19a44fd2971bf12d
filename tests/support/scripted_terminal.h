// Test doubles for the console: a terminal that plays scripted key codes and
// captures every byte written, and a scratch working directory.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.h"
#include "console/terminal_operator.h"

class KeyQuestions;

class ScriptedTerminal : public Terminal {
 public:
  explicit ScriptedTerminal(std::string keys = {});
  ~ScriptedTerminal() override;
  // feed appends key codes to the script.
  void feed(std::string_view keys) { keys_.append(keys); }
  // read_key plays the next code; once the script is used up input has
  // ended (input_ended() and exhausted() turn true) and it answers Escape.
  // Unlike the real console it keeps capturing what is written after that.
  int read_key() override;
  void write(const char* data, std::size_t n) override { output_.append(data, n); }
  void flush() override { flushed_ = output_.size(); }
  // Scripted keys are answers given in advance, as from a pipe: a discard
  // keeps them and a bell writes nothing. Both are noted with the number of
  // keys read by then, so a test sees which key was refused and that a
  // question dropped the keys ahead of it before it read one.
  void discard_typeahead() override { discards_.push_back(next_); }
  void bell() override { bells_.push_back(next_); }
  const std::vector<std::size_t>& discards() const { return discards_; }
  const std::vector<std::size_t>& bells() const { return bells_; }
  // unflushed_reads counts the keys awaited while written output was not yet
  // made visible: an operator would be asked a question not on the screen.
  int unflushed_reads() const { return unflushed_reads_; }
  // output_shown tells whether everything written has been flushed.
  bool output_shown() const { return flushed_ == output_.size(); }
  const std::string& output() const { return output_; }
  void clear_output() {
    output_.clear();
    flushed_ = 0;
  }
  bool exhausted() const { return exhausted_; }
  std::size_t keys_left() const { return keys_.size() - next_; }

 private:
  std::string keys_;
  std::size_t next_ = 0;
  std::string output_;
  std::size_t flushed_ = 0;
  std::vector<std::size_t> discards_;
  std::vector<std::size_t> bells_;
  int unflushed_reads_ = 0;
  bool exhausted_ = false;
  int reads_after_end_ = 0;
  Terminal* previous_;
};

// scripted_operator is the menu's operator on whatever terminal is
// installed, for driving an operation the way the menu does.
Operator& scripted_operator();

// scripted_key_questions answers custody's questions as the console does,
// through scripted_operator().
KeyQuestions& scripted_key_questions();

// ScratchDir makes a fresh temporary directory the working directory and
// removes it afterwards; the stores live in the working directory.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// File helpers for fixtures.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
bool file_present(const std::string& path);
