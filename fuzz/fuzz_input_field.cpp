// Fuzzes the field editor with arbitrary options, lengths, starting texts and key streams.
#include <cstring>
#include <string>

#include "console/field_input.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int length = 1 + data[0] % 64;
  const std::uint16_t options = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  const std::size_t start_len = data[3] % 70;
  data += 4;
  size -= 4;
  // The caller owns a buffer of exactly length bytes; any overrun is caught by ASan.
  char* buffer = new char[static_cast<std::size_t>(length)];
  std::size_t copy = start_len < size ? start_len : size;
  if (copy > static_cast<std::size_t>(length)) copy = static_cast<std::size_t>(length);
  std::memset(buffer, 'a', static_cast<std::size_t>(length));
  std::memcpy(buffer, data, copy);
  if (!(options & FIELD_RAW)) buffer[length - 1] = '\0';
  ScriptedTerminal term(std::string(reinterpret_cast<const char*>(data + copy), size - copy));
  input_field("Prompt", length, options, buffer);
  delete[] buffer;
  return 0;
}
