// Fuzzes the reading of sigilmaker.conf: the fuzzer's bytes are the file.
// The whole-file check, the RID and every setting are read from it, into
// roomy and tight buffers, and what comes back must be a value the file
// holds: text of one line, without the blanks around it, its line end or a NUL, that
// fits the buffer, and for the RID ten hexadecimal digits of the file.
// The token setting is read as the program reads it, a label or a PKCS#11
// URI, and the module setting resolved as a module name: every text handed
// back must end within its field, and a refusal must say why.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/configuration.h"
#include "base/hex_text.h"
#include "fuzz_support.h"
#include "token/pkcs11_token.h"

namespace {

constexpr char kFile[] = "sigilmaker.conf";

// check_value aborts unless value is a plausible setting of the file text.
void check_value(std::string_view text, const char* value, std::size_t size) {
  const std::size_t length = strnlen(value, size);
  if (length == 0 || length >= size) std::abort();
  const std::string_view found(value, length);
  if (found.find('\n') != std::string_view::npos || found.back() == '\r') std::abort();
  if (found.front() == ' ' || found.front() == '\t' || found.back() == ' ' || found.back() == '\t') std::abort();
  if (text.find(found) == std::string_view::npos) std::abort();
}

// contains_ignoring_case says whether hex (upper case) appears in text in any case.
bool contains_ignoring_case(std::string_view text, std::string_view hex) {
  for (std::size_t at = 0; at + hex.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < hex.size() && std::toupper(static_cast<unsigned char>(text[at + i])) == hex[i]) ++i;
    if (i == hex.size()) return true;
  }
  return false;
}

template <std::size_t N>
void check_ends(const char (&field)[N]) {
  if (strnlen(field, N) == N) std::abort();
}

// check_token_query reads a token setting as the program does.
void check_token_query(const char* value) {
  TokenQuery query;
  char detail[128];
  if (!parse_token_query(value, query, detail, sizeof detail)) {
    if (detail[0] == '\0') std::abort();
    check_ends(detail);
    return;
  }
  check_ends(query.text);
  check_ends(query.module_path);
  check_ends(query.module_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  put_store(kFile, data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  ConfigFault fault;
  const ConfigCheck check = check_config_file(kFile, fault);
  const bool absent = size == 0, directory = size == 1 && data[0] == 0xFF;
  if (absent || directory) {
    // Neither is a file to read a setting from, and each is told apart.
    Rid rid{};
    char value[256];
    if (check != (absent ? ConfigCheck::kMissing : ConfigCheck::kNotRegular) ||
        read_rid_config_file(kFile, rid) != (absent ? RidConfig::kMissing : RidConfig::kNotRegular) ||
        read_config_value(kFile, "rid", value, sizeof value))
      std::abort();
    remove_outputs();
    return 0;
  }
  if (check == ConfigCheck::kUnknownSetting) {
    if (fault.line < 1 || strnlen(fault.name, sizeof fault.name) >= sizeof fault.name) std::abort();
    if (static_cast<std::size_t>(fault.line) > 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
      std::abort();
  } else if (check != ConfigCheck::kFine && check != ConfigCheck::kTooLarge) {
    std::abort();  // the file is there and regular
  }
  if ((check == ConfigCheck::kTooLarge) != (size > kRidConfigLimit)) std::abort();

  Rid rid{};
  if (read_rid_config_file(kFile, rid) == RidConfig::kRid) {
    char hex[11] = {};
    hex_encode(hex, rid.data(), 5);
    if (!contains_ignoring_case(text, hex)) std::abort();
  }
  for (const char* name : {"rid", "pkcs11_module", "pkcs11_token", "unknown"}) {
    char value[256];
    if (read_config_value(kFile, name, value, sizeof value)) {
      check_value(text, value, sizeof value);
      if (std::strcmp(name, "pkcs11_token") == 0) check_token_query(value);
      char path[256];
      if (std::strcmp(name, "pkcs11_module") == 0 && resolve_module_name(value, path, sizeof path) &&
          strnlen(path, sizeof path) == sizeof path)
        std::abort();
    }
    char tight[4];
    if (read_config_value(kFile, name, tight, sizeof tight)) check_value(text, tight, sizeof tight);
  }
  remove_outputs();
  return 0;
}
