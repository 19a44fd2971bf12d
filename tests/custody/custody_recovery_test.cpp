// A custody record opened without the program: tests/custody/recover_custody.py
// follows the manual page's CUSTODY RECORDS section with Python's argon2 and
// cryptography modules, and must give the secret back from every three of
// a 3-of-5 record, refuse two, and name a custodian whose passphrase is
// wrong. The parameters are small but not the simplest (2 lanes, 2 passes),
// so that their encoding is checked too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/structured_output.h"
#include "custody/custody_record.h"
#include "support/hex.h"

namespace {

constexpr CustodianEnrolment kCustodians[] = {
    {"CFO", "passphrase one"},
    {"CISO", "deux \xC3\xA9l\xC3\xA9ments"},  // bytes beyond ASCII, as typed
    {"Head of Operations", "third passphrase"},
    {"Internal audit", "fourth passphrase"},
    {"Board delegate", "x"},
};

std::string answer(int number, std::string_view passphrase) {
  return std::to_string(number) + ":" + hex_of(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size());
}

TEST(CustodyRecovery, PythonFromTheManualOpensEveryThreeOfFive) {
  CustodySecret secret;
  for (std::size_t i = 0; i < secret.size(); ++i) secret.bytes[i] = static_cast<std::uint8_t>(0x3C * i + 7);
  CustodyRecord record;
  ASSERT_TRUE(make_custody_record({0xF1, 3, 3, {64, 2, 2}, kCustodians}, secret, record).ok());

  std::string input = hex_of(record.bytes.data(), record.bytes.size()) + "\n";
  std::string want;
  const std::string secret_hex = hex_of(secret.data(), secret.size());
  for (unsigned mask = 1; mask < 32; ++mask) {
    const int present = __builtin_popcount(mask);
    if (present < 2 || present > 3) continue;
    for (int m = 1; m <= 5; ++m)
      if (mask & (1u << (m - 1))) input += answer(m, kCustodians[m - 1].passphrase) + " ";
    input += "\n";
    want += present == 3 ? secret_hex + "\n" : "too few\n";
  }
  // Three present, the second with the first's passphrase.
  input += answer(1, kCustodians[0].passphrase) + " " + answer(2, kCustodians[0].passphrase) + " " +
           answer(5, kCustodians[4].passphrase) + "\n";
  want += "not recognized: 2\n";

  bool ok = false;
  const std::string script = read_file(std::string(SIGIL_SOURCE_DIR) + "/tests/custody/recover_custody.py");
  const std::string output = structured_output_detail::run_python(script.c_str(), input, ok);
  EXPECT_TRUE(ok) << output;
  EXPECT_EQ(output, want);
}

}  // namespace
