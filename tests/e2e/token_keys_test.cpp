// CA keys held by a PKCS#11 token, through the real binary and a real
// software token (SoftHSM, initialised afresh in each test's scratch
// directory): creation in the token, signing from every input format with
// the certificates recovered by openssl, file-held and token-held keys in
// one store, the PIN dialogue, a key gone from the token, and the start-up
// faults of the configuration. pkcs11-tool (OpenSC) is the independent
// client that looks at the token's objects.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/structured_output.h"
#include "base/installation.h"
#include "custody/token_key.h"
#include "support/ca_key_fixtures.h"
#include "support/expected_ca_keys.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/openssl_recover.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

const std::string kModule = "/usr/lib/softhsm/libsofthsm2.so";
const std::string kLabel = "CA token";
const std::string kPin = "1234";
const std::string kPass = "first custodian";
const std::array<std::uint8_t, 5> kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
const std::string kAcceptedCustodian = custodian_screen(1, 15) + kAccepted;
const std::string kPinPrompt = "\n\n-> Token PIN : ";
const std::string kSoPin = "5678";
const std::string kSoPinPrompt = "\n\n-> Token SO PIN : ";
// What the operator types at a creation in the token: its user PIN and SO
// PIN as the administrator set them.
const std::string kPins = kPin + "\r" + kSoPin + "\r";
const std::string kPinRefused = "\n>>>> Token PIN not accepted. Try again....";
const std::string kKeyInvalid = "\n\n**** ERROR: CA key not valid!!!!";
// SoftHSM itself sets CKF_USER_PIN_COUNT_LOW once a wrong PIN was given.
const std::string kPinCountLow = "\n>>>> WARNING: token PIN count low: a wrong user PIN was given since the last login";

// The private exponent area of a token-held key, as the test expects it
// from the record layout: 248 zero bytes and the marker "PKCS#11" 01.
std::array<std::uint8_t, 256> token_marker_area() {
  std::array<std::uint8_t, 256> area{};
  const char marker[] = {'P', 'K', 'C', 'S', '#', '1', '1', 0x01};
  for (std::size_t i = 0; i < 8; ++i) area[248 + i] = static_cast<std::uint8_t>(marker[i]);
  return area;
}

// own_token_area is the private exponent area of a key in a token of its
// own, from the record layout: version 2, the serial number (16 bytes) and
// label (32 bytes) NUL-padded, the PIN length 32, zeros, and the marker
// "PKCS#11" 02.
std::array<std::uint8_t, 256> own_token_area(const std::string& serial, const std::string& label) {
  std::array<std::uint8_t, 256> area = token_marker_area();
  area[255] = 0x02;
  area[0] = 0x02;
  std::copy(serial.begin(), serial.end(), area.begin() + 1);
  std::copy(label.begin(), label.end(), area.begin() + 17);
  area[49] = 32;
  return area;
}

// shell runs a command line and returns its standard output; status gets its exit status.
std::string shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A SoftHSM token of its own in dir/token, labelled kLabel, user PIN kPin.
class SoftToken {
 public:
  explicit SoftToken(const std::string& dir) : conf_(dir + "/softhsm2.conf") {
    std::filesystem::create_directories(dir + "/token");
    write_file(conf_, "directories.tokendir = " + dir + "/token\nobjectstore.backend = file\nlog.level = ERROR\n");
    int status = -1;
    const std::string out = shell(prefix() + "softhsm2-util --init-token --free --label '" + kLabel + "' --pin " + kPin +
                                      " --so-pin 5678 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;
  }
  // add initialises one more token in the same directory, with the same PINs.
  void add(const std::string& label) const {
    int status = -1;
    const std::string out = shell(prefix() + "softhsm2-util --init-token --free --label '" + label + "' --pin " + kPin +
                                      " --so-pin 5678 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;
  }
  // The initialised tokens as softhsm2-util shows them.
  struct Slot {
    std::string slot;
    std::string serial;
    std::string label;
  };
  std::vector<Slot> slots() const {
    const std::string shown = shell(prefix() + "softhsm2-util --show-slots");
    std::vector<Slot> found;
    // The value after "NAME:" on a line that starts, blanks aside, with NAME.
    const auto value_of = [](const std::string& line, const std::string& name, std::string& value) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line.compare(start, name.size(), name) != 0) return false;
      const std::size_t from = line.find_first_not_of(' ', start + name.size());
      const std::size_t to = line.find_last_not_of(' ');
      value = from == std::string::npos ? "" : line.substr(from, to + 1 - from);
      return true;
    };
    std::size_t at = 0;
    for (std::size_t next; at < shown.size(); at = next + 1) {
      next = shown.find('\n', at);
      if (next == std::string::npos) next = shown.size();
      const std::string line = shown.substr(at, next - at);
      std::string value;
      if (line.rfind("Slot ", 0) == 0) {
        found.push_back({line.substr(5), "", ""});
      } else if (!found.empty() && value_of(line, "Serial number:", value)) {
        found.back().serial = value;
      } else if (!found.empty() && value_of(line, "Label:", value)) {
        found.back().label = value;
      }
    }
    std::erase_if(found, [](const Slot& slot) { return slot.label.empty(); });
    return found;
  }
  std::string env() const { return "SOFTHSM2_CONF=" + conf_; }
  const std::string& conf() const { return conf_; }
  // tool runs pkcs11-tool logged in to the token with the label.
  std::string tool(const std::string& args, int* status = nullptr, const std::string& pin = kPin,
                   const std::string& label = kLabel) const {
    return shell(prefix() + "pkcs11-tool --module " + kModule + " --token-label '" + label + "' --login --pin '" + pin +
                     "' " + args + " 2>&1",
                 status);
  }

 private:
  std::string prefix() const { return "SOFTHSM2_CONF='" + conf_ + "' "; }
  std::string conf_;
};

// What the token itself says of a private key, asked on the standard's
// header from this process: the return value of reading CKA_PRIVATE_EXPONENT
// and the key's CKA_SENSITIVE and CKA_EXTRACTABLE.
struct PrivateKeyView {
  CK_RV exponent_rv = CKR_GENERAL_ERROR;
  CK_BBOOL sensitive = CK_FALSE;
  CK_BBOOL extractable = CK_TRUE;
  bool found = false;
};

PrivateKeyView private_key_view(const SoftToken& token, const std::vector<CK_BYTE>& id, const std::string& label,
                                const std::string& user_pin) {
  PrivateKeyView view;
  setenv("SOFTHSM2_CONF", token.conf().c_str(), 1);
  void* library = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    ADD_FAILURE() << dlerror();
    return view;
  }
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR f = nullptr;
  EXPECT_EQ(get_list(&f), CKR_OK);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
  CK_SLOT_ID slots[16];
  CK_ULONG count = 16;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info{};
    f->C_GetTokenInfo(slots[i], &info);
    if (std::string(reinterpret_cast<const char*>(info.label), 32) != label + std::string(32 - label.size(), ' '))
      continue;
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    std::string pin = user_pin;
    EXPECT_EQ(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()), CKR_OK);
    CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
    std::vector<CK_BYTE> id_bytes = id;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &private_class, sizeof private_class},
                             {CKA_ID, id_bytes.data(), id_bytes.size()}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    f->C_FindObjectsInit(session, search, 2);
    f->C_FindObjects(session, &key, 1, &found);
    f->C_FindObjectsFinal(session);
    if (found == 1) {
      view.found = true;
      CK_BYTE exponent[512];
      CK_ATTRIBUTE attribute{CKA_PRIVATE_EXPONENT, exponent, sizeof exponent};
      view.exponent_rv = f->C_GetAttributeValue(session, key, &attribute, 1);
      CK_ATTRIBUTE flags[] = {{CKA_SENSITIVE, &view.sensitive, sizeof view.sensitive},
                              {CKA_EXTRACTABLE, &view.extractable, sizeof view.extractable}};
      EXPECT_EQ(f->C_GetAttributeValue(session, key, flags, 2), CKR_OK);
    }
    f->C_Logout(session);
    f->C_CloseSession(session);
  }
  f->C_Finalize(nullptr);
  dlclose(library);
  return view;
}

const std::vector<std::string> kPlainArgs = {"--rid", "A000000999"};
const std::vector<std::string> kTokenArgs = {"--rid", "A000000999", "--pkcs11-module", kModule, "--pkcs11-token",
                                             kLabel};

// derived_pin is the user PIN that a creation gave the key's own token:
// only the custodians' passphrases lead to it.
std::string derived_pin(std::uint8_t index, const char* purpose = kUserPinPurpose) {
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  const auto bytes = custody_key_of({kPass});
  CustodyKey custody_key;
  std::copy(bytes.begin(), bytes.end(), custody_key.bytes.begin());
  TokenPin pin;
  EXPECT_TRUE(derive_token_pin(custody_key, index, purpose, kDerivedPinLength, pin));
  return reinterpret_cast<const char*>(pin.data());
}

// creation types a new key of one custodian; pin is what is typed at the
// PIN prompt(s), empty for a file-held key; a date gone by is confirmed.
std::string creation(const std::string& index, int bits, const std::string& date, std::uint32_t e,
                     const std::string& pin, bool past = false) {
  return "2" + index + "\r" + std::to_string(bits) + "\r" + date + "\r" + (past ? "Y" : "") + std::to_string(e) +
         "\r1\r" + kPass + "\r" + kPass + "\r" + pin + "Y ";
}

ByteVec slice(const std::string& store, std::size_t record, std::size_t offset, std::size_t size) {
  const std::size_t at = record * 1024 + offset;
  return ByteVec(store.begin() + static_cast<std::ptrdiff_t>(at),
                 store.begin() + static_cast<std::ptrdiff_t>(at + size));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Token-held keys of 1024 bits (e = 3) and 1984 bits (e = 65537), each in
// a token of its own, beside a file-held one; the PIN mistyped once;
// afterwards neither PIN given at creation opens the token, and the
// custodians alone sign: certificates from every input format recovered by
// openssl with the public keys of cak.bin.
TEST(TokenKeys, CreatedInTheTokenBesideFileKeysAndSigningFromEveryFormat) {
  ScratchDir dir;
  SoftToken token(dir.path());
  const std::string label93 = "Second CA token";
  token.add(label93);
  std::vector<std::string> args93 = kTokenArgs;
  args93.back() = label93;
  RunResult made = run_sigilmaker(dir.path(), kTokenArgs,
                                  creation("92", 1024, "1230", 3, "9999\r" + kPins) + "x ", {token.env()});
  EXPECT_EQ(made.exit_status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const RunResult made93 =
      run_sigilmaker(dir.path(), args93, creation("93", 1984, "1231", 65537, kPins) + "x ", {token.env()});
  EXPECT_EQ(made93.exit_status, 0) << made93.err;
  made.out += made93.out;
  // The recap names the token and its serial number as softhsm2-util shows it.
  std::string serial;
  for (const SoftToken::Slot& slot : token.slots())
    if (slot.label == kLabel) serial = slot.serial;
  const std::string token_held = "PKCS#11 token \"" + kLabel + "\", serial number " + serial;
  EXPECT_NE(made.out.find(enrol_screen(1, 15) + kPinPrompt + secret_typed(4) + kPinRefused + kPinCountLow + kPinPrompt +
                          secret_typed(4) + kSoPinPrompt + secret_typed(4) + recap("92", 1024, "12/30", 3, 1, token_held)),
            std::string::npos)
      << made.out;
  EXPECT_NE(made.out.find("\n\nWARNING: CA KEY #92 WILL BE CREATED.\nPROCEED (Y/N)? Y\n\nPlease, wait...\n\nSUCCESS!"),
            std::string::npos);
  EXPECT_EQ(count_of(made.out, "SUCCESS!"), 2u);
  // The journal names the PIN refused and the token holding both keys; no
  // PIN in it as a value (digits alone may occur inside digests).
  const std::string journal = read_file(dir.path() + "/journal.log");
  EXPECT_EQ(count_of(journal, "\"event\":\"pin_rejected\",\"result\":{\"name\":\"success\",\"code\":0}"), 1u);
  EXPECT_NE(journal.find("\"pkcs11_module\":\"" + kModule + "\",\"pkcs11_token\":\"" + kLabel + "\""), std::string::npos);
  EXPECT_EQ(count_of(journal, "\"held\":\"token\""), 2u);
  // Each entry carries what its event must.
  const RunResult verified = run_sigilmaker(dir.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  // Nor either derived PIN.
  for (const std::string& pin : {kPin, std::string("9999"), derived_pin(0x92), derived_pin(0x92, kSoPinPurpose)}) {
    EXPECT_EQ(journal.find("\"" + pin + "\""), std::string::npos);
    EXPECT_EQ(journal.find(":" + pin + ","), std::string::npos);
  }
  // A file-held key beside them, made without the token.
  RunResult plain = run_sigilmaker(dir.path(), kPlainArgs, creation("05", 512, "0625", 65537, "", true) + "x ");
  EXPECT_EQ(plain.exit_status, 0);

  const std::string store = read_file(dir.path() + "/cak.bin");
  ASSERT_EQ(store.size(), 3 * 1024u);
  expect_stored_ca_key(store.substr(2048, 1024), {0x05, 512, 65537, 0x06, 0x25, {kPass}}, kRid);
  struct Held {
    std::size_t record;
    std::uint8_t index;
    int bits;
    std::uint32_t e;
    const char* id;
    std::string label;
  } held[] = {{0, 0x92, 1024, 3, "a00000099992", kLabel}, {1, 0x93, 1984, 65537, "a00000099993", label93}};
  std::string all_objects;
  for (const Held& h : held) {
    SCOPED_TRACE(h.id);
    // Neither PIN that the administrator gave the token opens it now.
    int status = -1;
    const std::string refused = token.tool("--list-objects", &status, kPin, h.label);
    EXPECT_NE(status, 0);
    EXPECT_NE(refused.find("CKR_PIN_INCORRECT"), std::string::npos) << refused;
    // Nor can the SO PIN reset the user PIN.
    const std::string so = shell("SOFTHSM2_CONF='" + token.conf() + "' pkcs11-tool --module " + kModule +
                                 " --token-label '" + h.label + "' --login --login-type so --so-pin " + kSoPin +
                                 " --init-pin --new-pin 4321 2>&1",
                                 &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(so.find("CKR_PIN_INCORRECT"), std::string::npos) << so;
    const std::string objects = token.tool("--list-objects", &status, derived_pin(h.index), h.label);
    all_objects += objects;
    const CaKeyRecord record = record_from_bytes(std::string_view(store).substr(h.record * 1024, 1024));
    EXPECT_EQ(record.bytes[ca_key::kIndex], h.index);
    EXPECT_EQ(key_bits(record), h.bits);
    EXPECT_EQ(public_exponent(record), h.e);
    // The record holds no private exponent: its area opens to the marker of
    // a token of its own, with the token's serial number and label.
    std::string serial_of;
    for (const SoftToken::Slot& slot : token.slots())
      if (slot.label == h.label) serial_of = slot.serial;
    EXPECT_EQ(decrypt_private_area(record, {kPass}), own_token_area(serial_of, h.label));
    const std::vector<std::uint8_t> modulus(record.bytes.begin() + 9, record.bytes.begin() + 9 + h.bits / 8);
    const auto checksum = expected_capk_checksum(kRid, h.index, modulus, h.e);
    EXPECT_EQ(hex_of(slice(store, h.record, 257, 20)), hex_of(ByteVec(checksum.begin(), checksum.end())));
    EXPECT_NE(objects.find("ID:         " + std::string(h.id)), std::string::npos) << objects;
    // The token will not hand the private exponent out.
    const PrivateKeyView view =
        private_key_view(token, {0xA0, 0x00, 0x00, 0x09, 0x99, h.index}, h.label, derived_pin(h.index));
    EXPECT_TRUE(view.found);
    EXPECT_EQ(view.exponent_rv, CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(view.sensitive, CK_TRUE);
    EXPECT_EQ(view.extractable, CK_FALSE);
  }
  EXPECT_EQ(count_of(all_objects, "Private Key Object; RSA"), 2u) << all_objects;
  EXPECT_EQ(count_of(all_objects, "Access:     sensitive, always sensitive, never extractable, local"), 2u)
      << all_objects;

  const IssuerKey& issuer = issuer_key(512);
  write_file(dir.path() + "/bank.sip", sip_file(issuer));
  IssuerFileSpec inp_spec;
  inp_spec.issuer_id = {0x54, 0x13, 0x33, 0xFF};
  inp_spec.serial = {0x00, 0x00, 0x07};
  inp_spec.date = {0x06, 0x25};
  write_file(dir.path() + "/bank.inp", inp_file(issuer, inp_spec));
  write_file(dir.path() + "/bank.txt", text_key_file(issuer, "4000 12"));
  const RunResult s = run_sigilmaker(dir.path(), kTokenArgs,
                                     "8bank.sip\r\rsip\rY92\r\r" + kPass + "\rk" +      //
                                         "8bank.txt\r00a001\rtext\rY93\r1231\r" + kPass + "\rk" +  //
                                         "8bank.inp\r\rinp\rY05\r\rY" + kPass + "\rk" + "xk",  // 06/25 gone by, confirmed
                                     {token.env()});
  EXPECT_EQ(s.exit_status, 0) << s.err;
  EXPECT_EQ(count_of(s.out, "SUCCESS!"), 3u) << s.out;
  // No PIN is asked: the custodians' passphrases give it.
  EXPECT_EQ(s.out.find(kPinPrompt), std::string::npos) << s.out;
  EXPECT_EQ(count_of(s.out, kAcceptedCustodian + "\n\nPlease, wait...\n\nSUCCESS!"), 3u) << s.out;
  EXPECT_NE(s.out.find(certificate_date_field("06/25", "0625") + kPastDate + "Y" + kAcceptedCustodian + "\n\nPlease, wait..."),
            std::string::npos);

  const std::string certificates = read_file(dir.path() + "/certif.bin");
  ASSERT_EQ(certificates.size(), 3 * 1024u);
  struct Want {
    std::uint8_t ca;
    std::size_t nca;
    CertificateExpectation cert;
  } wants[] = {
      {0x92, 128, {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &issuer}},
      {0x93, 248, {{0x40, 0x00, 0x12, 0xFF}, {0x12, 0x31}, {0x00, 0xA0, 0x01}, &issuer}},
      {0x05, 64, {{0x54, 0x13, 0x33, 0xFF}, {0x06, 0x25}, {0x00, 0x00, 0x07}, &issuer}},
  };
  // Recovered as a terminal would: with the CA public keys that option 4 exports.
  const RunResult e = run_sigilmaker(dir.path(), kTokenArgs, "4capk.txt\r x ", {token.env()});
  ASSERT_EQ(e.exit_status, 0) << e.err;
  const std::map<int, ExportedCaKey> exported = parse_capk_file(read_file(dir.path() + "/capk.txt"));
  ASSERT_EQ(exported.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Want& w = wants[i];
    EXPECT_EQ(hex_of(slice(certificates, i, 300, 1)), hex_of({w.ca}));
    const ByteVec recovered =
        openssl_recover(dir.path(), exported_public_key(exported.at(w.ca)), slice(certificates, i, 301, w.nca));
    ASSERT_EQ(recovered.size(), w.nca);
    expect_emv_certificate(recovered, w.cert);
  }

  // The custodians alone verify both token-held keys.
  const RunResult v =
      run_sigilmaker(dir.path(), kTokenArgs, "392\r" + kPass + "\r " + "393\r" + kPass + "\r x ", {token.env()});
  EXPECT_EQ(count_of(v.out, kAcceptedCustodian + "\n\nSUCCESS!"), 2u) << v.out;

  // A wrong passphrase never reaches the token: no wrong PIN is counted.
  const RunResult wrong = run_sigilmaker(dir.path(), kTokenArgs, "392\rnot the custodian\r\x1b x ", {token.env()});
  EXPECT_EQ(wrong.exit_status, 0);
  const RunResult listed = run_sigilmaker(dir.path(), {"tokens", "--pkcs11-module", kModule, "--rid", "A000000999"}, "",
                                          {token.env()});
  EXPECT_EQ(count_of(listed.out, "PIN ok\n"), 2u) << listed.out;
}

// A token-held key whose record is read without the token, or whose token
// object is gone: one line saying so, 8, and nothing appended. A second
// key of the same CKA_ID is refused before anything is generated.
TEST(TokenKeys, KeyOutOfReachIsNeverUsed) {
  ScratchDir dir;
  SoftToken token(dir.path());
  RunResult made =
      run_sigilmaker(dir.path(), kTokenArgs, creation("92", 512, "1230", 3, kPins) + "x ", {token.env()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string store = read_file(dir.path() + "/cak.bin");
  ASSERT_EQ(store.size(), 1024u);
  write_file(dir.path() + "/bank.sip", sip_file(issuer_key(512)));
  const std::string sign = "8bank.sip\r\rsip\rY92\r\r" + kPass + "\r";

  const std::string no_token = "\n>>>> CA key held by a PKCS#11 token (CKA_ID A00000099992); no token configured";
  const RunResult v = run_sigilmaker(dir.path(), kPlainArgs, "392\r" + kPass + "\r x ");
  EXPECT_NE(v.out.find(kAcceptedCustodian + no_token + kKeyInvalid), std::string::npos) << v.out;
  const RunResult s = run_sigilmaker(dir.path(), kPlainArgs, sign + " x ");
  EXPECT_NE(s.out.find(kAcceptedCustodian + no_token + kKeyInvalid), std::string::npos) << s.out;
  EXPECT_FALSE(file_present(dir.path() + "/certif.bin"));

  int status = -1;
  const std::string deleted = token.tool("--delete-object --type privkey --id a00000099992", &status, derived_pin(0x92));
  ASSERT_EQ(status, 0) << deleted;
  const std::string gone = "\n>>>> CA key not found in the token (CKA_ID A00000099992)";
  const RunResult s2 = run_sigilmaker(dir.path(), kTokenArgs, sign + " x ", {token.env()});
  EXPECT_NE(s2.out.find(kAcceptedCustodian + gone + kKeyInvalid), std::string::npos)
      << s2.out;
  EXPECT_EQ(s2.exit_status, 0);
  EXPECT_FALSE(file_present(dir.path() + "/certif.bin"));
  const RunResult v2 = run_sigilmaker(dir.path(), kTokenArgs, "392\r" + kPass + "\r x ", {token.env()});
  EXPECT_NE(v2.out.find(gone + kKeyInvalid), std::string::npos) << v2.out;

  // Another store, the same token: key 92's public key object is still
  // there, named before any custodian is asked, and kept on N.
  write_file(dir.path() + "/cak.bin", "");
  const RunResult again = run_sigilmaker(dir.path(), kTokenArgs, "292\rN x ", {token.env()});
  EXPECT_NE(again.out.find("left by an interrupted creation\nRemove them (Y/N)?N\n\n**** ERROR: Index already in use!"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(read_file(dir.path() + "/cak.bin"), "");
  EXPECT_EQ(count_of(token.tool("--list-objects", nullptr, derived_pin(0x92)), "Public Key Object"), 1u);
}

// Escape at the PIN prompt cancels and leaves store and token as they were.
TEST(TokenKeys, EscapeAtThePinCancels) {
  ScratchDir dir;
  SoftToken token(dir.path());
  const RunResult r = run_sigilmaker(dir.path(), kTokenArgs, "292\r512\r1230\r3\r1\r" + kPass + "\r" + kPass + "\r12\x1b x ",
                                     {token.env()});
  const std::size_t pin = r.out.find(kPinPrompt + "**");
  ASSERT_NE(pin, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\nCANCELLED!", pin), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_FALSE(file_present(dir.path() + "/cak.bin"));
  EXPECT_EQ(token.tool("--list-objects").find("Key Object"), std::string::npos);
}

// path_of_libc is the path of a real shared library that is no PKCS#11 module.
std::string path_of_libc() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&std::printf), &info);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

// Every way the token cannot be reached at start-up: one line on standard
// error naming what is wrong, exit status 2, nothing shown and nothing made.
TEST(TokenConfiguration, UnreachableTokenEndsTheStart) {
  ScratchDir dir;
  SoftToken token(dir.path());
  write_file(dir.path() + "/text.so", "not a library\n");
  const std::string libc = path_of_libc();
  ASSERT_FALSE(libc.empty());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string conf;
    std::string line;
  } cases[] = {
      {{"--pkcs11-module", dir.path() + "/absent.so", "--pkcs11-token", kLabel},
       {},
       "",
       "sigilmaker: PKCS#11 module \"" + dir.path() + "/absent.so\": no such file\n"},
      {{"--pkcs11-module", libc, "--pkcs11-token", kLabel},
       {},
       "",
       "sigilmaker: \"" + libc + "\" is not a PKCS#11 module (no function list from C_GetFunctionList)\n"},
      {{}, {"SIGILMAKER_PKCS11_MODULE=" + kModule, "SIGILMAKER_PKCS11_TOKEN=other"}, "",
       "sigilmaker: PKCS#11 module \"" + kModule + "\" has no token labelled \"other\"\n"},
      {{"--pkcs11-token", "other"}, {}, "pkcs11_module = " + kModule + "\npkcs11_token = " + kLabel + "\n",
       "sigilmaker: PKCS#11 module \"" + kModule + "\" has no token labelled \"other\"\n"},
      {{"--pkcs11-module", kModule}, {}, "",
       "sigilmaker: PKCS#11 module \"" + kModule +
           "\" given but no token label; give it with --pkcs11-token LABEL, the environment variable "
           "SIGILMAKER_PKCS11_TOKEN, or a line \"pkcs11_token = LABEL\" in sigilmaker.conf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    write_file(dir.path() + "/sigilmaker.conf", "rid = A000000999\n" + c.conf);
    std::vector<std::string> env = c.env;
    env.push_back(token.env());
    const RunResult r = run_sigilmaker(dir.path(), c.args, "x ", env);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_present(dir.path() + "/cak.bin"));
  }
  // A file that is no library at all: dlopen's reason on the one line.
  const RunResult r = run_sigilmaker(dir.path(), {"--pkcs11-module", dir.path() + "/text.so", "--pkcs11-token", kLabel},
                                     "x ", {token.env()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err.rfind("sigilmaker: PKCS#11 module \"" + dir.path() + "/text.so\" cannot be loaded: ", 0), 0u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "\n"), 1u);

  // The module and label from the configuration file alone: the program starts.
  write_file(dir.path() + "/sigilmaker.conf",
             "rid = A000000999\npkcs11_module = " + kModule + "\npkcs11_token = " + kLabel + "\n");
  const RunResult ok = run_sigilmaker(dir.path(), {}, "x ", {token.env()});
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
}

}  // namespace

// A sigilmaker.conf that exists and cannot be read, or that names a setting
// the program does not know, stops the start (exit 2, one line) even when
// the RID comes from the option: otherwise a token named there would be
// silently left out and new CA keys made in cak.bin instead.
TEST(TokenConfiguration, ConfigurationThatCannotBeReadEndsTheStart) {
  ScratchDir dir;
  SoftToken token(dir.path());
  const std::string settings = "pkcs11_module = " + kModule + "\npkcs11_token = " + kLabel + "\n";
  struct Case {
    const char* name;
    std::string conf;
    bool unreadable;
    std::string line;
  } cases[] = {
      {"a FIFO", "", false,
       "sigilmaker: sigilmaker.conf is not a regular file; the settings in it cannot be left out\n"},
      {"larger than 4096 bytes", settings + std::string(4096, '#'), false,
       "sigilmaker: sigilmaker.conf is larger than 4096 bytes; the settings in it cannot be left out\n"},
      {"unknown setting", "pkcs11_modul = " + kModule + "\npkcs11_token = " + kLabel + "\n", false,
       "sigilmaker: sigilmaker.conf line 1: unknown setting \"pkcs11_modul\"\n"},
      {"unknown setting after comments", "# token\n\n" + settings + "  pkcs11-token=x\n", false,
       "sigilmaker: sigilmaker.conf line 5: unknown setting \"pkcs11-token\"\n"},
      {"unreadable", settings, true,
       "sigilmaker: sigilmaker.conf cannot be opened for reading; the settings in it cannot be left out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads any file, so the unreadable case needs another user.
    if (c.unreadable && geteuid() == 0) continue;
    const std::string conf = dir.path() + "/sigilmaker.conf";
    std::filesystem::remove(conf);
    if (c.conf.empty()) {
      ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
    } else {
      write_file(conf, c.conf);
    }
    if (c.unreadable) chmod(conf.c_str(), 0);
    const RunResult r = run_sigilmaker(dir.path(), kPlainArgs, "x ", {token.env()});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
    chmod(conf.c_str(), 0600);
  }
}

namespace {

// The tests' own module: SoftHSM misbehaving as SIGIL_P11_FAULTS asks.
const std::vector<std::string> kFaultyArgs = {"--rid", "A000000999", "--pkcs11-module", SIGIL_FAULTY_MODULE,
                                              "--pkcs11-token", kLabel};
const std::string kWriteFailed = "\n\n**** ERROR: Unable to write file!";

std::vector<std::string> faulty_env(const SoftToken& token, const std::string& faults) {
  return {token.env(), "SIGIL_P11_FAULTS=" + faults};
}

// A signal that arrives between C_GenerateKeyPair and the end of the
// append is held until the record is in cak.bin: the run still ends by it,
// but the token's pair and the record stay together.
TEST(TokenFaults, SignalsHeldFromGenerationToTheAppend) {
  struct Case {
    const char* fault;
    int signal;
  } cases[] = {{"term_after_generate", SIGTERM}, {"interrupt_after_generate", SIGINT}, {"quit_after_generate", SIGQUIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir dir;
    SoftToken token(dir.path());
    const RunResult r =
        run_sigilmaker(dir.path(), kFaultyArgs, creation("92", 512, "1230", 3, kPins) + "x ", faulty_env(token, c.fault));
    EXPECT_EQ(r.signal, c.signal) << r.out;
    EXPECT_EQ(read_file(dir.path() + "/cak.bin").size(), 1024u);
    const std::string objects = token.tool("--list-objects", nullptr, derived_pin(0x92));
    EXPECT_EQ(count_of(objects, "Private Key Object"), 1u) << objects;
    EXPECT_EQ(count_of(objects, "Public Key Object"), 1u) << objects;
  }
}

// A key pair in the token that no record names (an interrupted creation)
// is named before any custodian is asked; the operator may remove it.
TEST(TokenFaults, OrphanNamedBeforeTheCustodians) {
  ScratchDir dir;
  SoftToken token(dir.path());
  int status = -1;
  const std::string made = token.tool("--keypairgen --key-type rsa:1024 --id a00000099992 --label orphan", &status);
  ASSERT_EQ(status, 0) << made;
  const std::string orphan =
      "\n>>>> The token holds objects with CKA_ID A00000099992 and cak.bin no record of them: left by an "
      "interrupted creation\nRemove them (Y/N)?";
  // N: nothing asked of the custodians, the index stays taken.
  const RunResult kept = run_sigilmaker(dir.path(), kTokenArgs, "292\rN x ", {token.env()});
  EXPECT_NE(kept.out.find(orphan + "N\n\n**** ERROR: Index already in use!"), std::string::npos)
      << kept.out;
  EXPECT_EQ(kept.out.find("Key length"), std::string::npos);
  EXPECT_EQ(count_of(token.tool("--list-objects"), "Key Object"), 2u);
  // Y: the PIN, the objects gone, and the creation goes on without asking it again.
  const RunResult removed = run_sigilmaker(
      dir.path(), kTokenArgs, "292\rY" + kPin + "\r512\r1230\r3\r1\r" + kPass + "\r" + kPass + "\r" + kSoPin + "\rY x ",
      {token.env()});
  EXPECT_NE(removed.out.find(orphan + "Y" + kPinPrompt + secret_typed(4) + "\n>>>> 2 objects removed"),
            std::string::npos)
      << removed.out;
  EXPECT_EQ(count_of(removed.out, kPinPrompt), 1u) << removed.out;
  EXPECT_EQ(count_of(removed.out, "SUCCESS!"), 1u) << removed.out;
  const std::string objects = token.tool("--list-objects", nullptr, derived_pin(0x92));
  EXPECT_EQ(objects.find("orphan"), std::string::npos) << objects;
  EXPECT_EQ(count_of(objects, "Key Object"), 2u) << objects;
}

// What the token made is read back from both objects and tried with a test
// signature before the record is kept; a key other than asked is destroyed
// again, with one line, and nothing appended (7).
TEST(TokenFaults, WhatTheTokenMadeIsChecked) {
  struct Case {
    const char* fault;
    std::string line;
  } cases[] = {
      {"ignore_exponent", "\n>>>> The token made another key than asked: public exponent 65537 instead of 3"},
      {"wrong_modulus",
       "\n>>>> The token made another key than asked: its test signature does not verify under the modulus read back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchDir dir;
    SoftToken token(dir.path());
    const RunResult r = run_sigilmaker(dir.path(), kFaultyArgs, creation("92", 512, "1230", 3, kPins) + "x ",
                                       faulty_env(token, c.fault));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\n\nPlease, wait..." + c.line + kWriteFailed), std::string::npos) << r.out;
    EXPECT_FALSE(file_present(dir.path() + "/cak.bin") && !read_file(dir.path() + "/cak.bin").empty());
    EXPECT_EQ(token.tool("--list-objects").find("Key Object"), std::string::npos);
  }
}

// Two objects of one CKA_ID, or a private key object whose modulus is not
// the record's: one line, 8, and the key is not used.
TEST(TokenFaults, ExactlyOneKeyOfTheRecordsModulus) {
  ScratchDir dir;
  SoftToken token(dir.path());
  const RunResult made =
      run_sigilmaker(dir.path(), kTokenArgs, creation("92", 512, "1230", 3, kPins) + "x ", {token.env()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string verify = "392\r" + kPass + "\r x ";
  const std::string pin = derived_pin(0x92);
  const RunResult twice = run_sigilmaker(dir.path(), kFaultyArgs, verify, faulty_env(token, "duplicate_id"));
  EXPECT_NE(twice.out.find(kAcceptedCustodian +
                           "\n>>>> The token holds 2 private key objects with CKA_ID A00000099992" + kKeyInvalid),
            std::string::npos)
      << twice.out;
  // The private object replaced by another key's, the public one left.
  int status = -1;
  token.tool("--delete-object --type privkey --id a00000099992", &status, pin);
  ASSERT_EQ(status, 0);
  token.tool("--keypairgen --key-type rsa:512 --id a000000999ff --label other", &status, pin);
  ASSERT_EQ(status, 0);
  token.tool("--delete-object --type pubkey --id a000000999ff", &status, pin);
  ASSERT_EQ(status, 0);
  token.tool("--set-id a00000099992 --type privkey --id a000000999ff", &status, pin);
  ASSERT_EQ(status, 0);
  const RunResult other = run_sigilmaker(dir.path(), kTokenArgs, verify, {token.env()});
  EXPECT_NE(other.out.find(kAcceptedCustodian +
                           "\n>>>> The token's private key object (CKA_ID A00000099992) has another modulus" +
                           kKeyInvalid),
            std::string::npos)
      << other.out;
}

// The token's PIN state read before every login: warnings before the
// prompt, and a locked PIN ends the operation (8) without a prompt.
TEST(TokenFaults, PinStateReadBeforeTheLogin) {
  ScratchDir dir;
  SoftToken token(dir.path());
  const RunResult made =
      run_sigilmaker(dir.path(), kTokenArgs, creation("92", 512, "1230", 3, kPins) + "x ", {token.env()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string verify = "392\r" + kPass + "\r x ";
  const std::string& low = kPinCountLow;
  const std::string last = "\n>>>> WARNING: token PIN final try: one more wrong user PIN locks the token";
  struct Case {
    const char* faults;
    std::string shown;
  } cases[] = {
      {"count_low", kAcceptedCustodian + low + "\n\nSUCCESS!"},
      {"final_try", kAcceptedCustodian + last + "\n\nSUCCESS!"},
      {"count_low,final_try", kAcceptedCustodian + low + last + "\n\nSUCCESS!"},
      {"locked", kAcceptedCustodian + "\n>>>> The token's user PIN is locked" + kKeyInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const RunResult r = run_sigilmaker(dir.path(), kFaultyArgs, verify, faulty_env(token, c.faults));
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// The token chosen without doubt: a label or URI that two tokens match is
// refused naming both; URIs choose by serial number, slot or label and may
// name the module; a module that is no regular file is never opened.
TEST(TokenConfiguration, TokenChosenWithoutDoubt) {
  ScratchDir dir;
  SoftToken token(dir.path());
  token.add(kLabel);
  token.add("other");
  std::vector<SoftToken::Slot> slots = token.slots();
  ASSERT_EQ(slots.size(), 3u);
  std::erase_if(slots, [](const SoftToken::Slot& slot) { return slot.label != kLabel; });
  ASSERT_EQ(slots.size(), 2u);
  write_file(dir.path() + "/sigilmaker.conf", "rid = A000000999\n");
  const auto start = [&](const std::vector<std::string>& args) {
    return run_sigilmaker(dir.path(), args, "x ", {token.env()}, 20);
  };

  const RunResult both = start({"--pkcs11-module", kModule, "--pkcs11-token", kLabel});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_EQ(both.err, "sigilmaker: PKCS#11 module \"" + kModule + "\": \"" + kLabel +
                          "\" matches more than one token: \"" + kLabel + "\" serial " + slots[0].serial + " slot " +
                          slots[0].slot + ", \"" + kLabel + "\" serial " + slots[1].serial + " slot " + slots[1].slot +
                          "\n");
  EXPECT_EQ(both.out, "");

  // Each of them by serial number or slot, the module in the URI or by its p11-kit name.
  const std::string by_serial = "pkcs11:token=CA%20token;serial=" + slots[1].serial;
  const std::vector<std::vector<std::string>> chosen = {
      {"--pkcs11-module", kModule, "--pkcs11-token", by_serial},
      {"--pkcs11-token", "pkcs11:slot-id=" + slots[0].slot + "?module-path=" + kModule},
      {"--pkcs11-token", "pkcs11:model=SoftHSM%20v2;token=other?module-name=softhsm2"},
      {"--pkcs11-module", "softhsm2", "--pkcs11-token", "pkcs11:serial=" + slots[0].serial},
  };
  for (const auto& args : chosen) {
    SCOPED_TRACE(args.back());
    const RunResult r = start(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
  const std::string chosen_serial = slots[1].serial;
  const RunResult made = run_sigilmaker(dir.path(), {"--pkcs11-module", kModule, "--pkcs11-token", by_serial},
                                        creation("92", 512, "1230", 3, kPins) + "x ", {token.env()});
  EXPECT_NE(made.out.find("serial number " + chosen_serial), std::string::npos) << made.out;

  struct Refused {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--pkcs11-module", kModule, "--pkcs11-token", "pkcs11:manufacturer=SoftHSM%20project"},
       "sigilmaker: PKCS#11 module \"" + kModule + "\": \"pkcs11:manufacturer=SoftHSM%20project\" matches more than one token: "},
      {{"--pkcs11-module", kModule, "--pkcs11-token", "pkcs11:token=CA%20token;id=%01"},
       "sigilmaker: the token \"pkcs11:token=CA%20token;id=%01\" is not named in a way this program takes: attribute "
       "\"id\" is not taken here\n"},
      {{"--pkcs11-module", kModule, "--pkcs11-token", "pkcs11:serial=%4"},
       "sigilmaker: the token \"pkcs11:serial=%4\" is not named in a way this program takes: the value of \"serial\" is "
       "malformed or too long\n"},
      {{"--pkcs11-module", kModule, "--pkcs11-token", "pkcs11:serial=0000"},
       "sigilmaker: PKCS#11 module \"" + kModule + "\" has no token matching \"pkcs11:serial=0000\"\n"},
      {{"--pkcs11-module", "no-such-module", "--pkcs11-token", kLabel},
       "sigilmaker: \"no-such-module\" is no p11-kit module's name (no no-such-module.module file)\n"},
      {{"--pkcs11-module", dir.path(), "--pkcs11-token", kLabel},
       "sigilmaker: PKCS#11 module \"" + dir.path() + "\" is not a regular file\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.args.back());
    const RunResult run = start(r.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err.substr(0, r.err.size()), r.err);
    EXPECT_EQ(count_of(run.err, "\n"), 1u) << run.err;
  }

  // A FIFO given as the module would hold dlopen for ever.
  const std::string fifo = dir.path() + "/module.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const RunResult r = start({"--pkcs11-module", fifo, "--pkcs11-token", kLabel});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "sigilmaker: PKCS#11 module \"" + fifo + "\" is not a regular file\n");
}

}  // namespace

namespace {

// pkcs11_tool_flags is the "token flags" line pkcs11-tool -L prints for the
// token with the label, through the module.
std::string pkcs11_tool_flags(const SoftToken& token, const std::string& module, const std::string& label,
                              const std::string& faults = "") {
  const std::string listed =
      shell(token.env() + " SIGIL_P11_FAULTS='" + faults + "' pkcs11-tool --module " + module + " -L 2>&1");
  const std::size_t at = listed.find("token label        : " + label + "\n");
  const std::string key = "token flags        : ";
  const std::size_t flags = listed.find(key, at);
  if (at == std::string::npos || flags == std::string::npos) return "pkcs11-tool listed: " + listed;
  return listed.substr(flags + key.size(), listed.find('\n', flags) - flags - key.size());
}

// sigilmaker tokens: every slot's token with its PIN state and its flags by
// pkcs11-tool's names, and the key objects it shows without a login named
// by CA key, orphan or other; the same as JSON and CSV read back by python3.
TEST(TokenConfiguration, TokensListed) {
  ScratchDir dir;
  SoftToken token(dir.path());
  const RunResult made =
      run_sigilmaker(dir.path(), kTokenArgs, creation("92", 512, "1230", 3, kPins) + "x ", {token.env()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  int status = -1;
  token.tool("--keypairgen --key-type rsa:512 --id a00000099993", &status, derived_pin(0x92));
  ASSERT_EQ(status, 0);
  token.tool("--keypairgen --key-type rsa:512 --id 01", &status, derived_pin(0x92));
  ASSERT_EQ(status, 0);
  const std::vector<SoftToken::Slot> slots = token.slots();
  ASSERT_EQ(slots.size(), 1u);
  const RunResult r = run_sigilmaker(dir.path(), {"tokens", "--pkcs11-module", kModule, "--rid", "A000000999"}, "",
                                     {token.env()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // SoftHSM's flags: RNG, login required, user PIN initialised, restore key not needed, token initialised.
  const std::string flags = pkcs11_tool_flags(token, kModule, kLabel);
  EXPECT_EQ(flags, "login required, rng, token initialized, PIN initialized, other flags=0x20");
  const std::string heading = "slot " + slots[0].slot + ": \"" + kLabel + "\" serial " + slots[0].serial +
                              " model \"SoftHSM v2\" manufacturer \"SoftHSM project\" PIN ok\n  flags: " + flags + "\n";
  EXPECT_EQ(r.out.substr(0, heading.size()), heading);
  for (const std::string& line : {std::string("  public key CKA_ID A00000099992: CA key 92\n"),
                                  std::string("  public key CKA_ID A00000099993: orphan\n"),
                                  std::string("  public key CKA_ID 01: other\n")})
    EXPECT_EQ(count_of(r.out, line), 1u) << r.out;
  // The uninitialised slot SoftHSM always offers is listed too.
  EXPECT_EQ(count_of(r.out, "\n"), 7u) << r.out;
  EXPECT_NE(r.out.find(" PIN not initialised\n  flags: "), std::string::npos) << r.out;

  // JSON: one record per key object, the token's fields on each; the
  // token without objects has one record of its own. Without a RID the
  // objects are named by their CKA_ID only.
  const ParsedObject token_fields = {{"slot", "n:" + slots[0].slot},
                                     {"label", "s:" + kLabel},
                                     {"serial", "s:" + slots[0].serial},
                                     {"model", "s:SoftHSM v2"},
                                     {"manufacturer", "s:SoftHSM project"},
                                     {"flags", "n:1069"},
                                     {"flag_names", "s:" + flags},
                                     {"pin", "s:ok"}};
  const auto object = [&](const std::string& id, const std::string& belongs, const std::string& index) {
    ParsedObject o = token_fields;
    o.insert(o.end(), {{"object", "s:public_key"}, {"cka_id", "s:" + id}, {"belongs", belongs}, {"ca_index", index}});
    return o;
  };
  struct Listing {
    std::vector<std::string> rid;
    std::vector<ParsedObject> want;
  } listings[] = {
      {{"--rid", "A000000999"},
       {object("01", "s:other", "z:"), object("A00000099992", "s:ca_key", "s:92"),
        object("A00000099993", "s:orphan", "s:93")}},
      {{}, {object("01", "z:", "z:"), object("A00000099992", "z:", "z:"), object("A00000099993", "z:", "z:")}},
  };
  for (Listing& l : listings) {
    SCOPED_TRACE(l.rid.empty() ? "no RID" : "RID");
    std::vector<std::string> args = {"tokens", "--format", "json", "--pkcs11-module", kModule};
    args.insert(args.end(), l.rid.begin(), l.rid.end());
    const RunResult json = run_sigilmaker(dir.path(), args, "", {token.env()});
    EXPECT_EQ(json.exit_status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const ParsedJson doc = parse_json_document(json.out);
    ASSERT_TRUE(doc.ok) << doc.error << json.out;
    EXPECT_EQ(doc.top, (ParsedObject{{"format_version", "n:1"}}));
    ASSERT_EQ(doc.records.size(), 4u) << json.out;
    std::vector<ParsedObject> objects;
    for (const ParsedObject& record : doc.records) {
      if (record[0] == token_fields[0]) {
        objects.push_back(record);
      } else {
        EXPECT_EQ(record[8], (std::pair<std::string, std::string>{"object", "z:"}));
        EXPECT_EQ(record[7], (std::pair<std::string, std::string>{"pin", "s:not_initialised"}));
      }
    }
    std::sort(objects.begin(), objects.end(), [](const ParsedObject& a, const ParsedObject& b) { return a[9] < b[9]; });
    EXPECT_EQ(objects, l.want);
  }
  const RunResult no_rid = run_sigilmaker(dir.path(), {"tokens", "--pkcs11-module", kModule}, "", {token.env()});
  EXPECT_EQ(no_rid.exit_status, 0) << no_rid.err;
  EXPECT_EQ(count_of(no_rid.out, "  public key CKA_ID 01\n"), 1u) << no_rid.out;
  const RunResult csv =
      run_sigilmaker(dir.path(), {"tokens", "--format", "csv", "--pkcs11-module", kModule}, "", {token.env()});
  bool ok = false;
  const auto rows = parse_csv(csv.out, ok);
  ASSERT_TRUE(ok) << csv.out;
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"slot", "label", "serial", "model", "manufacturer", "flags",
                                                "flag_names", "pin", "object", "cka_id", "belongs", "ca_index"}));

  // Each listing is journaled as the other subcommands' are, the RID
  // 0000000000 where none was given; the verifier knows the event.
  const std::string journal = read_file(dir.path() + "/journal.log");
  EXPECT_EQ(count_of(journal, "\"event\":\"list_tokens\",\"result\":{\"name\":\"success\",\"code\":0},"
                              "\"rid\":\"0000000000\""),
            3u)
      << journal;
  EXPECT_EQ(count_of(journal, "\"event\":\"list_tokens\",\"result\":{\"name\":\"success\",\"code\":0},"
                              "\"rid\":\"A000000999\""),
            2u);
  EXPECT_EQ(count_of(journal, "\"count\":2,"), 5u);
  EXPECT_EQ(count_of(journal, "\"event\":\"start\",\"result\":{\"name\":\"success\",\"code\":0},\"rid\":\"0000000000\""),
            3u);
  EXPECT_EQ(count_of(journal, "\"command\":\"tokens\""), 5u);
  const RunResult verified = run_sigilmaker(dir.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;

  // The user PIN's state and every flag as the faulty module's token gives them.
  struct Case {
    const char* faults;
    std::string pin;
  } cases[] = {
      {"count_low", "PIN count low\n"},
      {"final_try", "PIN final try\n"},
      {"count_low,final_try", "PIN final try\n"},
      {"locked", "PIN locked\n"},
      {"all_flags", "PIN locked\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const RunResult faulty = run_sigilmaker(
        dir.path(), {"tokens", "--pkcs11-module", SIGIL_FAULTY_MODULE, "--rid", "A000000999"}, "",
        {token.env(), std::string("SIGIL_P11_FAULTS=") + c.faults});
    EXPECT_EQ(faulty.exit_status, 0) << faulty.err;
    const std::string first = faulty.out.substr(0, faulty.out.find('\n') + 1);
    EXPECT_TRUE(first.ends_with(c.pin)) << faulty.out;
    const std::string second = faulty.out.substr(first.size(), faulty.out.find('\n', first.size()) + 1 - first.size());
    EXPECT_EQ(second, "  flags: " + pkcs11_tool_flags(token, SIGIL_FAULTY_MODULE, kLabel, c.faults) + "\n");
  }
}

// A module without tokens says so; a module that cannot be used is a
// usage error, as at the menu's start, and leaves no journal entry.
TEST(TokenConfiguration, TokensOfNoTokenAndOfNoModule) {
  ScratchDir dir;
  SoftToken token(dir.path());
  const RunResult none = run_sigilmaker(dir.path(), {"tokens", "--pkcs11-module", SIGIL_FAULTY_MODULE}, "",
                                        {token.env(), "SIGIL_P11_FAULTS=no_tokens"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, std::string("sigilmaker: tokens: PKCS#11 module \"") + SIGIL_FAULTY_MODULE +
                          "\" shows no token in any slot\n");
  const RunResult none_json =
      run_sigilmaker(dir.path(), {"tokens", "--format", "json", "--pkcs11-module", SIGIL_FAULTY_MODULE}, "",
                     {token.env(), "SIGIL_P11_FAULTS=no_tokens"});
  EXPECT_EQ(none_json.out, "{\"format_version\":1,\"records\":[]}\n");
  // A module that fails half-way: what was listed stays, status 1, and the
  // entry says the listing failed.
  const RunResult failing = run_sigilmaker(dir.path(), {"tokens", "--pkcs11-module", SIGIL_FAULTY_MODULE}, "",
                                           {token.env(), "SIGIL_P11_FAULTS=find_fails"});
  EXPECT_EQ(failing.exit_status, 1);
  EXPECT_EQ(failing.err, "sigilmaker: tokens: the module failed while listing its tokens\n");
  EXPECT_EQ(failing.out.rfind("slot ", 0), 0u) << failing.out;
  const std::string journal = read_file(dir.path() + "/journal.log");
  EXPECT_EQ(count_of(journal, "\"event\":\"list_tokens\""), 3u);
  EXPECT_EQ(count_of(journal, "\"event\":\"list_tokens\",\"result\":{\"name\":\"ca_key_invalid\",\"code\":8}"), 1u)
      << journal;

  const std::string missing = dir.path() + "/no-such-module.so";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"tokens", "--pkcs11-module", missing},
       "sigilmaker: tokens: PKCS#11 module \"" + missing + "\": no such file\n"},
      {{"tokens", "--pkcs11-module", dir.path()},
       "sigilmaker: tokens: PKCS#11 module \"" + dir.path() + "\" is not a regular file\n"},
      {{"tokens", "--pkcs11-module", "no-such-p11-kit-module"},
       "sigilmaker: tokens: \"no-such-p11-kit-module\" is no p11-kit module's name (no no-such-p11-kit-module.module "
       "file)\n"},
      {{"tokens", "--pkcs11-module", kModule, "--rid", "A0"},
       "sigilmaker: the --rid value \"A0\" is not a valid RID; give it with --rid HEX, the environment variable "
       "SIGILMAKER_RID, or a line \"rid = HEX\" in sigilmaker.conf (HEX: exactly 10 hexadecimal digits)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const RunResult r = run_sigilmaker(dir.path(), c.args, "", {token.env()});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(dir.path() + "/journal.log"), journal);
}

}  // namespace

namespace {

// A record of the shared-token format (marker version 1, the token's user
// PIN typed at each use) still signs as before: the PIN asked after the
// custodians, the certificate recovered by openssl.
TEST(TokenKeys, SharedTokenRecordsStillSign) {
  ScratchDir dir;
  SoftToken token(dir.path());
  int status = -1;
  const std::string made = token.tool("--keypairgen --key-type rsa:1024 --id a00000099992 --label shared", &status);
  ASSERT_EQ(status, 0) << made;
  token.tool("--read-object --type pubkey --id a00000099992 -o " + dir.path() + "/pub.der", &status);
  ASSERT_EQ(status, 0);
  const std::string modulus_line = shell("openssl rsa -pubin -inform DER -in " + dir.path() + "/pub.der -modulus -noout");
  ASSERT_EQ(modulus_line.rfind("Modulus=", 0), 0u) << modulus_line;
  CaKeyMaterial material;
  material.modulus = from_hex(modulus_line.substr(8, 256));
  const std::array<std::uint8_t, 256> area = token_marker_area();
  material.private_exponent.assign(area.begin(), area.end());
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  CaKeySpec spec;
  spec.exponent = 65537;
  spec.passphrases = {kPass};
  write_ca_store({build_ca_key_record(spec, material)}, {}, dir.path());

  write_file(dir.path() + "/bank.sip", sip_file(issuer_key(512)));
  const RunResult s = run_sigilmaker(dir.path(), kTokenArgs, "8bank.sip\r\rsip\rY92\r\r" + kPass + "\r" + kPin + "\rk x ",
                                     {token.env()});
  EXPECT_EQ(s.exit_status, 0) << s.err;
  EXPECT_NE(s.out.find(kAcceptedCustodian + kPinPrompt + secret_typed(4) + "\n\nPlease, wait...\n\nSUCCESS!"),
            std::string::npos)
      << s.out;
  const std::string certificates = read_file(dir.path() + "/certif.bin");
  ASSERT_EQ(certificates.size(), 1024u);
  const ByteVec recovered = openssl_recover(dir.path(), {material.modulus, 65537}, slice(certificates, 0, 301, 128));
  ASSERT_EQ(recovered.size(), 128u);
  expect_emv_certificate(recovered, {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &issuer_key(512)});
}

}  // namespace

namespace {

// Only a token that can be the key's own is taken: none that holds an
// object already, cannot take a PIN of 16 characters, or has a PIN pad of
// its own. One line, 7, nothing made, and the PINs left as they were.
TEST(TokenFaults, OnlyATokenOfItsOwn) {
  const std::string create = creation("92", 512, "1230", 3, kPins) + "x ";
  struct Case {
    const char* faults;
    bool data_object;
    std::string line;
  } cases[] = {
      {"", true, "\n>>>> The token \"" + kLabel + "\" holds objects already: a CA key needs a token of its own"},
      {"short_pins", false, "\n>>>> The token takes PINs of at most 15 characters: a CA key needs at least 16"},
      {"protected_path", false,
       "\n>>>> The token has a protected authentication path: its PINs cannot be derived from the custodians'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDir dir;
    SoftToken token(dir.path());
    int status = -1;
    if (c.data_object) {
      write_file(dir.path() + "/note", "administrator's note\n");
      token.tool("--write-object " + dir.path() + "/note --type data --label note", &status);
      ASSERT_EQ(status, 0);
    }
    const RunResult r = run_sigilmaker(dir.path(), kFaultyArgs, create, faulty_env(token, c.faults));
    EXPECT_NE(r.out.find(c.line + kWriteFailed), std::string::npos) << r.out;
    EXPECT_FALSE(file_present(dir.path() + "/cak.bin") && !read_file(dir.path() + "/cak.bin").empty());
    const std::string objects = token.tool("--list-objects", &status);
    EXPECT_EQ(status, 0) << objects;
    EXPECT_EQ(objects.find("Key Object"), std::string::npos) << objects;
  }
}

}  // namespace
