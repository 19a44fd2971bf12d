// Whole-store checks for fault tests: a store is a whole number of records,
// and every record in it seals right.
#pragma once
#include <map>
#include <string>
#include <vector>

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
