// Whole-store checks for fault tests: a store is a whole number of records,
// and every record in it seals right.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/outcome.h"

// StoreVerdict says what a check of the stores in a directory found.
struct StoreVerdict {
  bool ok = true;
  std::string problem;  // the first problem found
  int ca_records = 0;
  int certificates = 0;
};

// check_stores reads dir/cak.bin and dir/certif.bin (either may be absent).
// CA records must carry a right CAPK checksum under the RID A000000999;
// those whose index has known passphrases must also unlock to a right
// seal. Certificate records must carry a right seal.
StoreVerdict check_stores(const std::string& dir, const std::map<int, std::vector<std::string>>& passphrases);

// An operation on a store and the result it must give.
struct StoreOperation {
  const char* name;
  std::function<Outcome()> run;
  int want;
};

// expect_unreadable_store_refused runs each operation twice in a bounded
// child (as user nobody where we are root, since permission bits bind
// nobody else): once with store a write-only file holding held (its open
// fails with EACCES, not ENOENT) and once with store a FIFO. Each must give
// its result, without hanging, and the store must stay as it was. The
// current directory is the scratch directory; scratch_files are removed
// before each run.
void expect_unreadable_store_refused(const char* store, const std::string& held,
                                     const std::vector<StoreOperation>& operations,
                                     const std::vector<const char*>& scratch_files = {});
