// The PKCS#11 token that holds CA keys: the module loaded once at start-up,
// one session per operation, and the few calls key custody needs. PKCS#11
// types stay inside pkcs11_token.cpp; handles and return values are plain
// unsigned longs here, as the standard defines them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/out_stream.h"
#include "base/result_code.h"
#include "crypto/secret.h"

// What loading the module and finding the token gave.
enum class TokenOpen {
  kReady,
  kMissing,     // no file at the module path
  kNotRegular,  // a FIFO, a device, a directory...: never given to dlopen
  kNotLibrary,  // dlopen refused it
  kNotModule,   // a library without C_GetFunctionList, or one that gives no function list
  kInitFailed,  // C_Initialize, C_GetSlotList or C_GetTokenInfo failed
  kNoToken,     // no token matches
  kAmbiguous,   // more than one token matches; detail names each
};

// What names the token: its label alone, or a pkcs11: URI (RFC 7512) that
// p11-kit parses and matches: token, serial, manufacturer, model, slot-id,
// slot-description, slot-manufacturer and the library-* attributes in the
// path; module-path or module-name in the query. An attribute not given
// matches every token. Texts are NUL-terminated.
struct TokenQuery {
  bool is_uri = false;
  char text[1024] = {};        // the label, or the URI as given
  char module_path[256] = {};  // "" when the URI names none
  char module_name[64] = {};
};

// parse_token_query reads a label or, when the text begins with "pkcs11:",
// a URI: false with the reason in detail for a URI this program cannot
// take (an attribute it does not match on, one without a value, a value
// p11-kit cannot decode or that is longer than the token's field).
bool parse_token_query(const char* text, TokenQuery& query, char* detail, std::size_t detail_size);

// resolve_module_name finds a p11-kit module by name in p11-kit's module
// configuration (its NAME.module file, system-wide or the user's own) and
// gives the module's path as p11-kit resolves it: false when p11-kit has
// no such module, or cannot load the library its configuration names.
bool resolve_module_name(const char* name, char* path, std::size_t size);

// open_token loads the module (a regular file only: anything else is never
// opened), initialises it and finds the one token that the query matches;
// on failure detail holds the reason (dlerror text, the failing function
// and its CKR_ name, or each match: label, serial number and slot).
TokenOpen open_token(const char* module_path, const TokenQuery& query, char* detail, std::size_t detail_size);
// load_token_module is open_token without choosing a token, for listings.
TokenOpen load_token_module(const char* module_path, char* detail, std::size_t detail_size);

// The user PIN's state as the token's flags tell it, read before a login.
struct PinState {
  bool count_low = false;   // a wrong PIN was given since the last login
  bool final_try = false;   // one more wrong PIN locks it
  bool locked = false;
};

// What a listing shows of one slot's token.
struct TokenView {
  unsigned long slot = 0;
  char label[33] = {};
  char serial[17] = {};
  char manufacturer[33] = {};
  char model[17] = {};
  unsigned long flags = 0;  // the token's CKF_ flags, as the module gave them
  // What the flags say, read here so that no caller spells out a CKF_ value.
  bool initialised = false;           // CKF_TOKEN_INITIALIZED
  bool user_pin_initialised = false;  // CKF_USER_PIN_INITIALIZED
  PinState pin;
};
// token_flag_names writes the names of a token's CKF_ flags into text
// (size bytes, NUL-terminated, cut when it is too small): the words and the
// order of pkcs11-tool's "token flags" line, so that the two can be
// compared, the bits without a name as "other flags=0x..." at the end.
void token_flag_names(unsigned long flags, char* text, std::size_t size);

// token_views gives the tokens present in the module's slots (at most
// capacity): false when the module fails.
bool token_views(TokenView* views, std::size_t capacity, std::size_t& count);
// A key object that a session without login sees.
struct TokenObjectView {
  bool is_private_key = false;  // else a public key
  std::uint8_t id[32] = {};
  std::size_t id_size = 0;      // may be larger than id when CKA_ID is long; id holds its start
};
// token_object_views lists the key objects of the slot's token that are
// visible without a login (at most capacity): false when the module fails.
bool token_object_views(unsigned long slot, TokenObjectView* views, std::size_t capacity, std::size_t& count);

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

// A PIN as typed or derived: at most 64 characters and the NUL.
inline constexpr std::size_t kTokenPinSize = 65;
using TokenPin = Secret<kTokenPinSize>;

// What a token says of its PINs, for a token that a key is to be made in.
struct TokenPinLimits {
  unsigned long min_length = 0;
  unsigned long max_length = 0;
  bool protected_path = false;  // a PIN pad or reader of its own: no PIN passes through this program
};
// token_pin_limits reads them for the token chosen at start-up: false when
// C_GetTokenInfo fails.
bool token_pin_limits(TokenPinLimits& limits);
// find_token_by_serial finds the slot of the token with this serial
// number (as token_serial shows it): false when no token present has it.
bool find_token_by_serial(const char* serial, unsigned long& slot);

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
  // open_on opens the session on another slot than the one chosen at start-up.
  bool open_on(unsigned long slot);
  bool is_open() const { return open_; }
  unsigned long slot() const { return slot_; }
  // login_so logs the security officer in: the return value of C_Login.
  unsigned long login_so(const char* pin, std::size_t length);
  // logout ends the session's login, user or security officer.
  void logout();
  // set_pin replaces the PIN of whoever is logged in (C_SetPIN).
  bool set_pin(const char* old_pin, std::size_t old_length, const char* new_pin, std::size_t new_length);
  // holds_objects says whether the token holds any object the session sees.
  bool holds_objects(bool& any);
  bool logged_in() const { return logged_in_; }
  // login returns the return value of C_Login itself (0 when logged in).
  unsigned long login(const char* pin, std::size_t length);
  void close();
  // find_key looks for the private (or public) key object with this CKA_ID;
  // handle 0 when there is none.
  bool find_key(bool private_key, const TokenKeyId& id, unsigned long& handle);
  // count_keys counts the private (or public) key objects with this CKA_ID
  // (up to kMaxCounted), handle being the first one found (0 when none).
  static constexpr std::size_t kMaxCounted = 8;
  bool count_keys(bool private_key, const TokenKeyId& id, unsigned long& handle, std::size_t& count);
  // find_objects gives the objects of any class with this CKA_ID that the
  // session sees (public ones only before the login), at most capacity.
  bool find_objects(const TokenKeyId& id, unsigned long* handles, std::size_t capacity, std::size_t& count);
  // generate makes an RSA key pair inside the token: the private key
  // sensitive, never extractable, for signing only.
  bool generate(int bits, std::uint32_t exponent, const TokenKeyId& id, const char* label, unsigned long& public_key,
                unsigned long& private_key);
  // read_modulus copies the key's CKA_MODULUS (big-endian) into out.
  bool read_modulus(unsigned long key, std::uint8_t* out, std::size_t capacity, std::size_t& length);
  // read_exponent copies the key's CKA_PUBLIC_EXPONENT (big-endian) into out.
  bool read_exponent(unsigned long key, std::uint8_t* out, std::size_t capacity, std::size_t& length);
  // sign_raw applies the private key to a block of the modulus' length (CKM_RSA_X_509).
  bool sign_raw(unsigned long private_key, const std::uint8_t* block, std::size_t length, std::uint8_t* signature);
  bool destroy(unsigned long object);
  // report writes "\n>>>> <function> failed: <CKR_ name>" to out.
  void report(OutStream& out) const;

 private:
  bool fail(const char* function, unsigned long rv);
  unsigned long session_ = 0;
  unsigned long slot_ = 0;
  bool open_ = false;
  bool logged_in_ = false;
  const char* function_ = "";
  unsigned long rv_ = 0;
};

// read_pin_state reads the flags of the session's token: false when
// C_GetTokenInfo fails.
bool read_pin_state(const TokenSession& session, PinState& state);

// check_pin_state reads the user PIN's state before a login: a warning
// line for each of "count low" and "final try"; kCaKeyInvalid after a line
// when the PIN is locked, failure_code after a line when the state cannot
// be read; else kSuccess.
ResultCode check_pin_state(OutStream& out, const TokenSession& session, ResultCode failure_code);

// The longest PIN typed at the console, with its NUL.
inline constexpr int kPinField = 33;

// What a token said of a PIN offered to C_Login.
enum class PinVerdict { kTaken, kRefused, kFailed };

// pin_verdict reads C_Login's return value: a PIN that is wrong or of a
// length the token cannot take may be typed again; any other failure ends
// the login (the session keeps the function's name for report()).
PinVerdict pin_verdict(unsigned long rv);
