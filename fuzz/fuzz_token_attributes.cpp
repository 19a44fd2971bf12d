// Fuzzes what the token code makes of a PKCS#11 module's answers: the
// fuzzer's bytes are the script of the scripted module (scripted_pkcs11.c),
// which answers every call from them, counts, lengths and values included,
// as a faulty or hostile module may. One run opens the token, lists its
// tokens and key objects, opens a token-held CA key (the shared token's
// and a token of its own) and signs with it, then makes a key in the
// token, each step as far as the module's answers let it go; the token is
// found by the label or the serial number the last byte chooses. The
// sanitizers catch any read or write past a buffer sized for honest answers.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/installation.h"
#include "custody/token_key.h"
#include "fuzz_support.h"
#include "keystore/ca_key_record.h"
#include "support/scripted_terminal.h"

namespace {

using Play = void (*)(const unsigned char*, std::size_t);
using Remember = void (*)(const unsigned char*, std::size_t, const char*);

constexpr char kSerial[] = "FUZZ0000000001";

struct Module {
  Play play = nullptr;
  Remember remember = nullptr;
};

// module loads the scripted module once and keeps it loaded, so that the
// token code's own dlopen and dlclose of it keep its state.
const Module& module() {
  static Module m = [] {
    Module loaded;
    void* handle = dlopen(SIGIL_SCRIPTED_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) std::abort();
    loaded.play = reinterpret_cast<Play>(dlsym(handle, "scripted_pkcs11_play"));
    loaded.remember = reinterpret_cast<Remember>(dlsym(handle, "scripted_pkcs11_remember"));
    if (loaded.play == nullptr || loaded.remember == nullptr) std::abort();
    return loaded;
  }();
  return m;
}

constexpr int kBits = 512;
constexpr std::size_t kModulusBytes = kBits / 8;

// modulus is the 512-bit modulus of the records: any odd number with its
// top bit set serves, since no private key of it is ever used.
const std::uint8_t* modulus() {
  static std::uint8_t n[kModulusBytes];
  if (n[0] == 0) {
    for (std::size_t i = 0; i < kModulusBytes; ++i) n[i] = static_cast<std::uint8_t>(0xC5 + 7 * i);
    n[0] |= 0x80;
    n[kModulusBytes - 1] |= 1;
  }
  return n;
}

// key_record is a CA key record of index 92 for a 512-bit key with e = 3,
// as the custodians' key opens it (private area in the clear).
CaKeyRecord key_record() {
  CaKeyRecord record{};
  record.bytes[ca_key::kInUse] = 1;
  record.bytes[ca_key::kIndex] = 0x92;
  set_key_bits(record, kBits);
  set_public_exponent(record, 3);
  record.bytes[ca_key::kCustodians] = 1;
  std::memcpy(&record.bytes[ca_key::kModulus], modulus(), kModulusBytes);
  return record;
}

// token_record is key_record whose private area says the key is in a
// token: the shared one (version 1) or a token of its own with kSerial
// (version 2).
CaKeyRecord token_record(bool own_token) {
  CaKeyRecord record = key_record();
  std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  std::memset(area, 0, ca_key::kPrivateSize);
  std::memcpy(area + kTokenMarker, kTokenHeldMarker.data(), kTokenMarkerSize);
  if (own_token) {
    area[kTokenMarker + kTokenMarkerSize - 1] = kOwnTokenVersion;
    area[kTokenVersion] = kOwnTokenVersion;
    std::memcpy(area + kTokenSerial, kSerial, sizeof kSerial - 1);
    std::memcpy(area + kTokenLabel, "fuzz", 4);
    area[kTokenPinLength] = static_cast<std::uint8_t>(kDerivedPinLength);
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  const Module& m = module();
  m.remember(modulus(), kModulusBytes, kSerial);
  m.play(data, size);
  // PINs and answers typed in advance: a Y for any question, then PINs.
  ScriptedTerminal term("Y1234567890123456\r1234567890123456\r1234567890123456\r1234567890123456\r");
  CustodyKey custody_key;
  std::memset(custody_key.data(), 0x5A, custody_key.size());

  char detail[512];
  // The last byte also chooses how the token is named: by nothing, by its
  // label or by its serial number, as the token setting may name it.
  TokenQuery query;
  const int naming = size > 0 ? data[size - 1] % 3 : 0;
  char setting[64];
  std::snprintf(setting, sizeof setting, "%s", naming == 1 ? "CA keys" : naming == 2 ? "pkcs11:serial=" : "pkcs11:");
  if (naming == 2) std::strcat(setting, kSerial);
  if (!parse_token_query(setting, query, detail, sizeof detail)) std::abort();
  if (open_token(SIGIL_SCRIPTED_MODULE, query, detail, sizeof detail) == TokenOpen::kReady) {
    static TokenView views[64];
    static TokenObjectView objects[256];
    std::size_t count = 0;
    if (token_views(views, std::size(views), count)) {
      if (count > std::size(views)) std::abort();
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t found = 0;
        if (token_object_views(views[i].slot, objects, std::size(objects), found) && found > std::size(objects))
          std::abort();
      }
    }
    TokenPinLimits limits;
    token_pin_limits(limits);
    for (const bool own : {false, true}) {
      const CaKeyRecord record = token_record(own);
      TokenKey opened;
      if (open_token_key(scripted_key_questions(), record, custody_key, opened) == ResultCode::kSuccess) {
        std::uint8_t block[64] = {0x6A};
        block[63] = 0xBC;
        std::uint8_t signature[64];
        token_sign(scripted_key_questions(), opened, record, block, signature);
      }
    }
    CaKeyRecord made = key_record();
    TokenKeyCreation creation;
    if (clear_orphan_objects(scripted_key_questions(), made.bytes[ca_key::kIndex], creation) == ResultCode::kSuccess &&
        reserve_token_key(scripted_key_questions(), made.bytes[ca_key::kIndex], creation) == ResultCode::kSuccess &&
        generate_token_key(scripted_key_questions(), made, custody_key, creation) != ResultCode::kSuccess) {
      discard_token_key(scripted_key_questions(), creation);
    }
  }
  close_token();
  remove_outputs();
  return 0;
}
