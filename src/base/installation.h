// The installation RID: the only value configured per installation, read once
// at start-up and read-only afterwards.
#pragma once
#include <array>
#include <cstdint>

using Rid = std::array<std::uint8_t, 5>;

// installation_rid is the RID of this run.
const Rid& installation_rid();
void set_installation_rid(const Rid& rid);
