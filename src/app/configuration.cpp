// The installation RID's texts, the token's settings and the configuration file. The file is read
// whole (it is small) and cut into lines here, so no line is ever split.
#include "app/configuration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <string_view>

#include "base/hex_text.h"
#include "storage/file_names.h"

namespace {

// trim_blanks drops blanks and tabs at both ends.
std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view text_of(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// next_line gives the line of text that starts at start, its end of line
// and blanks at both ends dropped (a line's text ends at a NUL, as it always
// has), and moves start past it.
std::string_view next_line(std::string_view text, std::size_t& start) {
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(start, end - start);
  start = end + 1;
  line = trim_blanks(line.substr(0, line.find('\0')));
  while (!line.empty() && line.back() == '\r') line = trim_blanks(line.substr(0, line.size() - 1));
  return line;
}

// last_setting finds the lines "name = VALUE" of a configuration text (blank
// lines and lines starting with '#' aside) and gives the last one's VALUE,
// blanks at both ends dropped: false when there is none.
bool last_setting(std::string_view text, std::string_view name, std::string_view& value) {
  bool seen = false;
  for (std::size_t start = 0; start < text.size();) {
    std::string_view line = next_line(text, start);
    if (line.empty() || line.front() == '#' || line.substr(0, name.size()) != name) continue;
    line = trim_blanks(line.substr(name.size()));
    if (line.empty() || line.front() != '=') continue;
    value = trim_blanks(line.substr(1));
    seen = true;
  }
  return seen;
}

constexpr std::string_view kSettingNames[] = {"rid", "pkcs11_module", "pkcs11_token"};

bool known_setting(std::string_view name) {
  for (std::string_view known : kSettingNames)
    if (name == known) return true;
  return false;
}
}  // namespace

bool parse_rid_text(const char* text, Rid& rid) {
  return parse_hex_text(text, rid.data(), static_cast<int>(rid.size()));
}

RidConfig read_rid_config_file(const char* path, Rid& rid) {
  std::array<std::uint8_t, kRidConfigLimit> file{};
  std::size_t size = 0;
  switch (read_input_file(path, file.data(), file.size(), size)) {
    case InputRead::kRead: break;
    case InputRead::kMissing: return RidConfig::kMissing;
    case InputRead::kCannotOpen: return RidConfig::kCannotOpen;
    case InputRead::kNotRegular: return RidConfig::kNotRegular;
    case InputRead::kTooLarge: return RidConfig::kTooLarge;
  }
  std::string_view value;
  if (!last_setting(text_of(file.data(), size), "rid", value)) return RidConfig::kNoRid;
  char digits[11] = {};
  if (value.size() != 10) return RidConfig::kNoRid;
  value.copy(digits, 10);
  return parse_rid_text(digits, rid) ? RidConfig::kRid : RidConfig::kNoRid;
}

bool read_config_value(const char* path, const char* name, char* value, std::size_t size) {
  std::array<std::uint8_t, kRidConfigLimit> file{};
  std::size_t file_size = 0;
  if (read_input_file(path, file.data(), file.size(), file_size) != InputRead::kRead) return false;
  std::string_view found;
  if (!last_setting(text_of(file.data(), file_size), name, found) || found.empty() || found.size() >= size) {
    return false;
  }
  found.copy(value, found.size());
  value[found.size()] = '\0';
  return true;
}

ConfigCheck check_config_file(const char* path, ConfigFault& fault) {
  fault = ConfigFault{};
  std::array<std::uint8_t, kRidConfigLimit> file{};
  std::size_t size = 0;
  switch (read_input_file(path, file.data(), file.size(), size)) {
    case InputRead::kRead: break;
    case InputRead::kMissing: return ConfigCheck::kMissing;
    case InputRead::kCannotOpen: return ConfigCheck::kCannotOpen;
    case InputRead::kNotRegular: return ConfigCheck::kNotRegular;
    case InputRead::kTooLarge: return ConfigCheck::kTooLarge;
  }
  const std::string_view text = text_of(file.data(), size);
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::string_view line = next_line(text, start);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    // A misspelt name would otherwise be a setting silently not made.
    // The name is all before the '='; a line without one is all name.
    const std::string_view name = trim_blanks(line.substr(0, line.find('=')));
    if (known_setting(name)) continue;
    fault.line = number;
    name.copy(fault.name, std::min(name.size(), sizeof fault.name - 1));
    return ConfigCheck::kUnknownSetting;
  }
  return ConfigCheck::kFine;
}

void module_fault_text(TokenOpen fault, const char* path, const char* detail, char* text, std::size_t size) {
  switch (fault) {
    case TokenOpen::kMissing: std::snprintf(text, size, "PKCS#11 module \"%s\": no such file", path); break;
    case TokenOpen::kNotRegular: std::snprintf(text, size, "PKCS#11 module \"%s\" is not a regular file", path); break;
    case TokenOpen::kNotLibrary:
      std::snprintf(text, size, "PKCS#11 module \"%s\" cannot be loaded: %s", path, detail);
      break;
    case TokenOpen::kNotModule:
      std::snprintf(text, size, "\"%s\" is not a PKCS#11 module (no function list from C_GetFunctionList)", path);
      break;
    default: std::snprintf(text, size, "PKCS#11 module \"%s\": %s", path, detail); break;
  }
}
