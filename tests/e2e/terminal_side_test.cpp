// The terminal's side of the story: keys are created, exported, used to
// sign and the certificates exported, all through the real binary; then,
// using nothing but the files handed out (the CA public key export and the
// .TXT and .XML of each certificate), every certificate is recovered by the
// OpenSSL command line and checked as an EMV terminal would check it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/openssl_recover.h"
#include "support/run_binary.h"
#include "support/scripted_terminal.h"

namespace {

struct ExportedCertificate {
  int ca_index = -1;
  ByteVec certificate, remainder, exponent;
};

// parse_tag_listing reads the tag lines of a .TXT file (comments skipped).
ExportedCertificate parse_tag_listing(const std::string& text) {
  ExportedCertificate c;
  std::istringstream in(strip_cr(text));
  auto value = [](const ByteVec& tlv, std::size_t tag_length) {
    std::size_t at = tag_length;
    std::size_t n = tlv.at(at++);
    if (n == 0x81) n = tlv.at(at++);
    EXPECT_EQ(tlv.size(), at + n) << "length byte disagrees with the value";
    return ByteVec(tlv.begin() + static_cast<std::ptrdiff_t>(at), tlv.end());
  };
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ';') continue;
    const ByteVec tlv = bytes_of(hex_bytes(line));
    if (line.rfind("8F", 0) == 0) c.ca_index = value(tlv, 1).at(0);
    else if (line.rfind("90", 0) == 0) c.certificate = value(tlv, 1);
    else if (line.rfind("92", 0) == 0) c.remainder = value(tlv, 1);
    else if (line.rfind("9F32", 0) == 0) c.exponent = value(tlv, 2);
    else ADD_FAILURE() << "unexpected line " << line;
  }
  return c;
}

std::string xml_element(const std::string& xml, const std::string& name) {
  const std::size_t open = xml.find("<" + name + ">");
  const std::size_t close = xml.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos) return "(missing)";
  return xml.substr(open + name.size() + 2, close - open - name.size() - 2);
}

TEST(TerminalSide, EveryExportedCertificateRecoversWithTheExportedCaKey) {
  ScratchDir dir;
  const IssuerKey& sip_issuer = issuer_key(1024);          // remainder under the 1024-bit key
  const IssuerKey& inp_issuer = issuer_key(768, 65537);    // padding under the 1984-bit key
  const IssuerKey& text_issuer = issuer_key(512);          // fits under the 1024-bit key
  IssuerFileSpec inp_spec;
  inp_spec.serial = {0x00, 0x00, 0x02};
  inp_spec.issuer_id = {0x45, 0x67, 0x89, 0xFF};
  write_file("bank.sip", sip_file(sip_issuer));
  write_file("bank.inp", inp_file(inp_issuer, inp_spec));
  write_file("bank.txt", text_key_file(text_issuer, "12345"));

  const std::string keys =
      "292\r1024\r1230\r3\r1\rfirst custodian\rfirst custodian\rY "
      "293\r1984\r1230\r65537\r2\rfirst custodian\rfirst custodian\rsecond custodian\rsecond custodian\rY "
      "4capk.txt\r "
      "8bank.sip\r\rSIP bank\rY92\r\rfirst custodian\r "
      "8bank.inp\r\rINP bank\rY93\r\rfirst custodian\rsecond custodian\r "
      "8bank.txt\r000003\rText bank\rY92\r1230\rfirst custodian\r "
      "9123456\r\r 9000002\r\r 9000003\r\r x ";
  RunResult r = run_sigilmaker(dir.path(), {"--rid", "A000000999"}, keys);
  ASSERT_EQ(r.exit_status, 0) << r.out;
  ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

  // The terminal's CA public keys, checked against their check sums.
  const std::map<int, ExportedCaKey> ca_keys = parse_capk_file(read_file("capk.txt"));
  ASSERT_EQ(ca_keys.size(), 2u);
  for (const auto& [index, key] : ca_keys) {
    EXPECT_EQ(hex_of(key.rid), "A000000999");
    ByteVec hashed = key.rid;
    for (const ByteVec* part : {&key.index, &key.modulus, &key.exponent})
      hashed.insert(hashed.end(), part->begin(), part->end());
    EXPECT_EQ(sha1_bytes(hashed), key.checksum) << index;
  }
  EXPECT_EQ(ca_keys.at(0x92).modulus.size(), 128u);
  EXPECT_EQ(hex_of(ca_keys.at(0x93).exponent), "010001");

  struct Story {
    const char* base;
    const IssuerKey* issuer;
    ByteVec issuer_id, serial;
    int ca_index;
  } stories[] = {
      {"exp123456", &sip_issuer, {0x47, 0x61, 0x73, 0xFF}, {0x12, 0x34, 0x56}, 0x92},
      {"exp000002", &inp_issuer, {0x45, 0x67, 0x89, 0xFF}, {0x00, 0x00, 0x02}, 0x93},
      {"exp000003", &text_issuer, {0x12, 0x34, 0x5F, 0xFF}, {0x00, 0x00, 0x03}, 0x92},
  };
  for (const Story& s : stories) {
    SCOPED_TRACE(s.base);
    const ExportedCertificate c = parse_tag_listing(read_file(std::string(s.base) + ".TXT"));
    ASSERT_EQ(c.ca_index, s.ca_index);
    const ExportedCaKey& ca = ca_keys.at(c.ca_index);
    std::uint32_t e = 0;
    for (std::uint8_t b : ca.exponent) e = (e << 8) | b;
    const ByteVec recovered = openssl_recover(dir.path(), CaPublicKey{ca.modulus, e}, c.certificate);
    ASSERT_EQ(recovered.size(), ca.modulus.size());
    expect_emv_certificate(recovered, CertificateExpectation{s.issuer_id, {0x12, 0x30}, s.serial, s.issuer});

    // The issuer key, rebuilt from the certificate and the remainder.
    const std::size_t ni = recovered[13];
    const std::size_t in_certificate = std::min(ni, ca.modulus.size() - 36);
    ByteVec modulus(recovered.begin() + 15, recovered.begin() + 15 + static_cast<std::ptrdiff_t>(in_certificate));
    modulus.insert(modulus.end(), c.remainder.begin(), c.remainder.end());
    EXPECT_EQ(modulus, s.issuer->modulus);
    EXPECT_EQ(c.exponent, s.issuer->exponent);

    // The XML response carries the same data.
    const std::string xml = read_file(std::string(s.base) + ".XML");
    EXPECT_EQ(xml_element(xml, "certificate"), hex_of(c.certificate));
    EXPECT_EQ(xml_element(xml, "remainder"), hex_of(c.remainder));
    EXPECT_EQ(xml_element(xml, "exponent"), hex_of(c.exponent));
    EXPECT_EQ(xml_element(xml, "id"), hex_of(ByteVec{static_cast<std::uint8_t>(s.ca_index)}));
  }
}

}  // namespace
