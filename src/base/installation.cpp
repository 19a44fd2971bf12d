// The installation RID of this run: set once at start-up, read-only afterwards.
#include "base/installation.h"

namespace {
Rid g_rid{};
}  // namespace

const Rid& installation_rid() { return g_rid; }

void set_installation_rid(const Rid& rid) { g_rid = rid; }
