// The installation RID: the only value configured per installation, read once
// at start-up and read-only afterwards.
#pragma once
#include <array>
#include <cstdint>

using Rid = std::array<std::uint8_t, 5>;

// installation_rid is the RID of this run.
const Rid& installation_rid();
void set_installation_rid(const Rid& rid);

// parse_rid_text accepts exactly 10 hexadecimal digits.
bool parse_rid_text(const char* text, Rid& rid);

// Where a RID came from, for the error message.
enum class RidSource { kNone, kOption, kEnvironment, kConfigFile };

// read_rid_config_file looks for a line "rid = HEX" in the file; blank lines
// and lines starting with '#' are allowed. Returns false when the file
// cannot be opened (found = false) or the value is malformed (found = true).
bool read_rid_config_file(const char* path, Rid& rid, bool& found);
