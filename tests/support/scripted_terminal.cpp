// Scripted terminal and scratch directories for the tests.
#include "support/scripted_terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "operations/custody_dialogue.h"
#include <stdexcept>

ScriptedTerminal::ScriptedTerminal(std::string keys) : keys_(std::move(keys)), previous_(nullptr) {
  set_terminal(this);
}

ScriptedTerminal::~ScriptedTerminal() { set_terminal(nullptr); }

int ScriptedTerminal::read_key() {
  if (output_.size() != flushed_) ++unflushed_reads_;
  if (next_ >= keys_.size()) {
    // The end of input, as the real console has it: Escape from now on,
    // and every routine leaves. A dialogue still asking after that many
    // keys is a loop that never ends.
    exhausted_ = true;
    end_input();
    if (++reads_after_end_ > 100000) std::abort();
    return KEY_ESCAPE;
  }
  return static_cast<unsigned char>(keys_[next_++]);
}

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/sigil-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::filesystem::current_path(previous_);
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  // A new file is made 0600, as the program makes its stores (a store open
  // to others draws a warning); an existing one keeps its mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

bool file_present(const std::string& path) { return std::filesystem::exists(path); }

Operator& scripted_operator() {
  static TerminalOperator op;
  return op;
}

KeyQuestions& scripted_key_questions() {
  static OperatorKeyQuestions questions(scripted_operator());
  return questions;
}
