// Creation of a token-held CA key in process, against a real SoftHSM token
// initialised in the scratch directory: a store that cannot be written
// leaves no key behind in the token, and a token error is named on one line.
#include "custody/token_key.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/installation.h"
#include "custody/create_key.h"
#include "support/result_compare.h"
#include "support/ca_key_fixtures.h"
#include "support/file_faults.h"
#include "support/scripted_terminal.h"

namespace {

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
const char* const kModule = "/usr/lib/softhsm/libsofthsm2.so";

// shell runs a command line and returns its standard output and error.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command << "\n" << out;
  return out;
}

class TokenCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(kRid);
    std::filesystem::create_directories(dir_.path() + "/token");
    write_file(dir_.path() + "/softhsm2.conf", "directories.tokendir = " + dir_.path() + "/token\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", (dir_.path() + "/softhsm2.conf").c_str(), 1);
    shell("softhsm2-util --init-token --free --label T --pin 1234 --so-pin 5678");
    char detail[256];
    ASSERT_EQ(open_token(kModule, "T", detail, sizeof detail), TokenOpen::kReady) << detail;
  }
  void TearDown() override { close_token(); }
  std::string objects() {
    return shell(std::string("pkcs11-tool --module ") + kModule + " --token-label T --login --pin 1234 --list-objects");
  }
  ScratchDir dir_;
};

TEST_F(TokenCreation, StoreThatCannotBeWrittenLeavesNoKeyInTheToken) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  FileFaults faults;
  faults.fail_every(FileOp::kSync);
  ScriptedTerminal term("93\r512\r1230\r3\r1\rfirst custodian\r1234\rY");
  EXPECT_EQ(create_ca_key(), ResultCode::kWriteFailed);
  EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
  EXPECT_EQ(objects().find("Key Object"), std::string::npos) << objects();
}

TEST_F(TokenCreation, TokenErrorIsNamedOnOneLine) {
  // The token's generator takes no even exponent.
  ScriptedTerminal term("93\r512\r1230\r2\r1\rfirst custodian\r1234\rY");
  EXPECT_EQ(create_ca_key(), ResultCode::kWriteFailed);
  EXPECT_NE(term.output().find("\n\nPlease, wait...\n>>>> C_GenerateKeyPair failed: CKR_"), std::string::npos)
      << term.output();
  EXPECT_FALSE(file_present("cak.bin"));
}

}  // namespace
