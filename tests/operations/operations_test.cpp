// Each operation driven from its request to its outcome by an operator that
// answers from a list, with no terminal behind it: the questions it puts, in
// order, what it hands back and what it leaves in the stores and files. The
// subcommands' silent operator gets every operation that needs an answer to
// end as on Escape, touching nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/installation.h"
#include "certstore/certificate_record.h"
#include "operations/ca_key_operations.h"
#include "operations/certificate_operations.h"
#include "operations/issue_operation.h"
#include "operations/revoke_operation.h"
#include "support/ca_key_fixtures.h"
#include "support/issuer_fixtures.h"
#include "support/scripted_operator.h"
#include "support/scripted_terminal.h"

namespace {

const std::string kPass = "first custodian";  // of the fixture key 92 (512 bits, e = 3, 12/30)
const std::string kSerialPrompt = "Certificate Serial Number (hex)";
const std::string kIndexPrompt = "CAPK Index (00-FF)";

class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())});
    write_file("bank.txt", text_key_file(issuer_key(512)));
  }
  // sign issues certificate 000002 with key 92.
  Outcome sign() {
    ScriptedOperator op({"bank.txt", "000002", "d", "Y", "92", "1230", kPass});
    return import_and_sign_issuer_key(op);
  }
  ScratchDir dir_;
};

TEST_F(Operations, CreateAsksEveryParameterThenAppends) {
  ScriptedOperator op({"93", "512", "1230", "3", "1", "custodian of 93", "custodian of 93", "Y"});
  const Outcome outcome = create_ca_key(op);
  EXPECT_EQ(outcome.result, ResultCode::kSuccess);
  EXPECT_TRUE(outcome.has_index && outcome.index == 0x93 && outcome.has_record);
  EXPECT_EQ(op.questions,
            (std::vector<std::string>{kIndexPrompt, "Key length, in bits (512 -> 1984)", "Expiration date (MMYY)",
                                      "Public Exponent (usually 3 or 65537)", "Number of custodians (1 -> 5)",
                                      "Custodian #1 - Enter passphrase", "Custodian #1 - Confirm passphrase",
                                      "\n\nWARNING: CA KEY #93 WILL BE CREATED.\nPROCEED (Y/N)? "}));
  EXPECT_TRUE(op.all_answered());
  EXPECT_EQ(read_file("cak.bin").size(), 2 * ca_key::kSize);
}

TEST_F(Operations, VerifyAsksTheIndexThenTheCustodian) {
  ScriptedOperator op({"92", kPass});
  const Outcome outcome = verify_ca_key(op);
  EXPECT_EQ(outcome.result, ResultCode::kSuccess);
  EXPECT_EQ(op.questions, (std::vector<std::string>{kIndexPrompt, "Custodian #1 - Enter passphrase"}));
  EXPECT_NE(op.shown().find("[ACCEPTED!]"), std::string::npos);
}

// Blanks that end a description (a text cut at the field's end, or typed)
// are not kept: no listing could show them.
TEST_F(Operations, DescriptionLosesItsTrailingBlanks) {
  ScriptedOperator op({"bank.txt", "000003", "Bank of tests  ", "Y", "92", "1230", kPass});
  ASSERT_EQ(import_and_sign_issuer_key(op).result, ResultCode::kSuccess);
  EXPECT_EQ(op.questions[2], "Textual description (up to 31 characters)");
  const std::string store = read_file("certif.bin");
  ASSERT_EQ(store.size(), cert::kSize);
  EXPECT_EQ(store.substr(cert::kDescription, cert::kDescriptionSize), "Bank of tests" + std::string(19, '\0'));
}

TEST_F(Operations, SignThenExportThenRevoke) {
  const Outcome signed_outcome = sign();
  EXPECT_EQ(signed_outcome.result, ResultCode::kSuccess);
  EXPECT_TRUE(signed_outcome.has_serial && signed_outcome.has_record);
  EXPECT_EQ(read_file("certif.bin").size(), cert::kSize);

  ScriptedOperator exporter({"000002", "out"});
  const Outcome exported = export_certificate(exporter);
  EXPECT_EQ(exported.result, ResultCode::kSuccess);
  ASSERT_EQ(exported.file_count, 2);
  EXPECT_STREQ(exported.files[0].name, "out.TXT");
  EXPECT_TRUE(file_present("out.XML"));

  ScriptedOperator revoker({"000002", "3", "20250101", "Y", kPass});
  const Outcome revoked = revoke_certificate(revoker);
  EXPECT_EQ(revoked.result, ResultCode::kSuccess);
  EXPECT_EQ(revoker.questions.front(), kSerialPrompt);
  EXPECT_EQ(read_file("revoked.bin").size(), 1024u);

  // Once revoked, the export asks before handing it on; N cancels it.
  ScriptedOperator again({"000002", "N"});
  EXPECT_EQ(export_certificate(again).result, ResultCode::kCancelled);
  EXPECT_EQ(again.questions.back(), "\nCertificate revoked. Export anyway (Y/N)?");
}

TEST_F(Operations, ListingsAndExportsOfTheStores) {
  ASSERT_EQ(sign().result, ResultCode::kSuccess);
  struct Case {
    const char* name;
    Outcome (*run)(Operator&);
    std::vector<std::string> answers;
    int count;
    const char* file;
  };
  const Case cases[] = {
      {"CA keys listed", list_ca_keys, {}, 1, nullptr},
      {"certificates listed", list_certificates, {}, 1, nullptr},
      {"CA public keys exported", export_ca_public_keys, {"keys.txt"}, 1, "keys.txt"},
      {"revocation list exported", export_revocation_list, {"list.txt"}, 0, "list.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOperator op(c.answers);
    const Outcome outcome = c.run(op);
    EXPECT_EQ(outcome.result, ResultCode::kSuccess);
    EXPECT_EQ(outcome.count, c.count);
    EXPECT_TRUE(op.all_answered());
    if (c.file != nullptr) {
      ASSERT_EQ(outcome.file_count, 1);
      EXPECT_STREQ(outcome.files[0].name, c.file);
      EXPECT_TRUE(file_present(c.file));
    }
  }
}

// The subcommands' operator answers nothing: every operation that would
// need an answer ends as on Escape and leaves the stores as they were.
TEST_F(Operations, SilentOperatorGetsNothingDone) {
  ASSERT_EQ(sign().result, ResultCode::kSuccess);
  const std::string cak = read_file("cak.bin");
  const std::string certif = read_file("certif.bin");
  struct Case {
    const char* name;
    Outcome (*run)(Operator&);
  };
  const Case cases[] = {
      {"create", create_ca_key},
      {"verify", verify_ca_key},
      {"sign", import_and_sign_issuer_key},
      {"export certificate", export_certificate},
      {"revoke", revoke_certificate},
      {"export CA public keys", export_ca_public_keys},
      {"export revocation list", export_revocation_list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentOperator op;
    EXPECT_EQ(c.run(op).result, ResultCode::kCancelled);
  }
  EXPECT_EQ(read_file("cak.bin"), cak);
  EXPECT_EQ(read_file("certif.bin"), certif);
  EXPECT_FALSE(file_present("revoked.bin"));
}

}  // namespace
