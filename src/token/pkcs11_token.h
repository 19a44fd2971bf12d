// The PKCS#11 token that holds CA keys: the module loaded once at start-up,
// one session per operation, and the few calls key custody needs. PKCS#11
// types stay inside pkcs11_token.cpp; handles and return values are plain
// unsigned longs here, as the standard defines them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result_code.h"

// What loading the module and finding the token gave.
enum class TokenOpen {
  kReady,
  kMissing,     // no file at the module path
  kNotLibrary,  // dlopen refused it
  kNotModule,   // a library without C_GetFunctionList, or one that gives no function list
  kInitFailed,  // C_Initialize, C_GetSlotList or C_GetTokenInfo failed
  kNoToken,     // no token with that label
};

// open_token loads the module, initialises it and finds the token by its
// label; on failure detail holds the reason (dlerror text, or the failing
// function and its CKR_ name).
TokenOpen open_token(const char* module_path, const char* label, char* detail, std::size_t detail_size);
// token_configured says whether open_token succeeded in this run.
bool token_configured();
// token_label and token_serial name the token found (printable ASCII, "" when none).
const char* token_label();
const char* token_serial();
// close_token finalises the module and unloads it (at the program's end, or
// after open_token failed); open_token may then load one again.
void close_token();

// token_rv_name gives the CKR_ name of a PKCS#11 return value.
const char* token_rv_name(unsigned long rv);

// A key's CKA_ID: the installation RID followed by the CAPK index.
inline constexpr std::size_t kTokenKeyIdSize = 6;
using TokenKeyId = std::array<std::uint8_t, kTokenKeyIdSize>;

// One read-write session on the token; logged out and closed by its
// destructor on every way out. Every call returns false on failure and
// keeps the function's name and return value for report().
class TokenSession {
 public:
  TokenSession() = default;
  ~TokenSession() { close(); }
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;

  bool open();
  // login returns the return value of C_Login itself (0 when logged in).
  unsigned long login(const char* pin, std::size_t length);
  void close();
  // find_key looks for the private (or public) key object with this CKA_ID;
  // handle 0 when there is none.
  bool find_key(bool private_key, const TokenKeyId& id, unsigned long& handle);
  // generate makes an RSA key pair inside the token: the private key
  // sensitive, never extractable, for signing only.
  bool generate(int bits, std::uint32_t exponent, const TokenKeyId& id, const char* label, unsigned long& public_key,
                unsigned long& private_key);
  // read_modulus copies the key's CKA_MODULUS (big-endian) into out.
  bool read_modulus(unsigned long key, std::uint8_t* out, std::size_t capacity, std::size_t& length);
  // sign_raw applies the private key to a block of the modulus' length (CKM_RSA_X_509).
  bool sign_raw(unsigned long private_key, const std::uint8_t* block, std::size_t length, std::uint8_t* signature);
  bool destroy(unsigned long object);
  // report writes "\n>>>> <function> failed: <CKR_ name>" on the console.
  void report() const;

 private:
  bool fail(const char* function, unsigned long rv);
  unsigned long session_ = 0;
  bool open_ = false;
  bool logged_in_ = false;
  const char* function_ = "";
  unsigned long rv_ = 0;
};

// PinRejected hears of each PIN the token did not take, for the CA key with
// CAPK index index; anything but kSuccess ends the login with that result.
using PinRejected = ResultCode (*)(std::uint8_t index);

// token_login asks for the token PIN ("Token PIN", at most 32 characters,
// typed at the console only) until the token takes it: 0, 2 on Escape, or
// failure_code after a line naming the error. The PIN is wiped on every way
// out. rejected, when given, hears of every PIN refused, before the next try.
ResultCode token_login(TokenSession& session, ResultCode failure_code, std::uint8_t index = 0,
                       PinRejected rejected = nullptr);
