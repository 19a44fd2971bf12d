// The scripted operator's answers, taken in order.
#include "support/scripted_operator.h"

#include <algorithm>
#include <cstring>

const std::string* ScriptedOperator::next_answer(const char* prompt) {
  questions.emplace_back(prompt);
  if (next_ >= answers_.size()) {
    ran_out_ = true;
    return nullptr;
  }
  return &answers_[next_++];
}

// field takes the answer as the field editor would: a raw field holds
// exactly length characters and no terminator, any other one at most
// length - 1 and a terminator; hex shown in upper case is kept so.
bool ScriptedOperator::field(const char* prompt, int length, std::uint16_t options, char* buffer) {
  const std::string* answer = next_answer(prompt);
  if (answer == nullptr || *answer == "\x1b" || length <= 0) return false;
  const bool raw = (options & FIELD_RAW) != 0;
  const std::size_t capacity = static_cast<std::size_t>(raw ? length : length - 1);
  const std::size_t n = std::min(answer->size(), capacity);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = (*answer)[i];
    buffer[i] = (options & FIELD_HEX_UPPER) != 0 && c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (!raw) std::memset(buffer + n, 0, static_cast<std::size_t>(length) - n);
  return true;
}

int ScriptedOperator::choice(const char* prompt, const char* keys) {
  const std::string* answer = next_answer(prompt);
  if (answer == nullptr || answer->empty() || *answer == "\x1b") return kChoiceLeft;
  const char key = (*answer)[0];
  return std::strchr(keys, key) != nullptr ? key : kChoiceLeft;
}
