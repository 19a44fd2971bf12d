// Test doubles for the console: a terminal that plays scripted key codes and
// captures every byte written, and a scratch working directory.
#pragma once
#include <string>
#include <string_view>

#include "console/terminal.h"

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
  void flush() override {}
  const std::string& output() const { return output_; }
  void clear_output() { output_.clear(); }
  bool exhausted() const { return exhausted_; }
  std::size_t keys_left() const { return keys_.size() - next_; }

 private:
  std::string keys_;
  std::size_t next_ = 0;
  std::string output_;
  bool exhausted_ = false;
  int reads_after_end_ = 0;
  Terminal* previous_;
};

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
