// The PKCS#11 module of the run and the calls on its token. The module is
// named by the operator and loaded with dlopen; only its function list is
// used, so no vendor library is linked, and the standard's header serves for
// the declarations alone.
#include "token/pkcs11_token.h"

#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "console/field_input.h"
#include "console/terminal.h"
#include "crypto/secret.h"

namespace {

void* g_library = nullptr;
CK_FUNCTION_LIST_PTR g_functions = nullptr;
CK_SLOT_ID g_slot = 0;
bool g_ready = false;

constexpr int kPinField = 33;  // at most 32 characters

struct RvName {
  CK_RV rv;
  const char* name;
};

constexpr RvName kRvNames[] = {
    {CKR_OK, "CKR_OK"},
    {CKR_CANCEL, "CKR_CANCEL"},
    {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
    {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
    {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
    {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
    {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
    {CKR_ATTRIBUTE_READ_ONLY, "CKR_ATTRIBUTE_READ_ONLY"},
    {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {CKR_DATA_INVALID, "CKR_DATA_INVALID"},
    {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
    {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
    {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
    {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
    {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE"},
    {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
    {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
    {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
    {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
    {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED"},
    {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
    {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
    {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
    {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
    {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
    {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
    {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
    {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
    {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
    {CKR_SIGNATURE_INVALID, "CKR_SIGNATURE_INVALID"},
    {CKR_SIGNATURE_LEN_RANGE, "CKR_SIGNATURE_LEN_RANGE"},
    {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
    {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
    {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
    {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
    {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
    {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
    {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
    {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
};

// label_matches compares a token's blank-padded 32-byte label with the text.
bool label_matches(const unsigned char (&padded)[32], const char* label) {
  std::size_t used = sizeof padded;
  while (used > 0 && padded[used - 1] == ' ') --used;
  return std::strlen(label) == used && std::memcmp(padded, label, used) == 0;
}

// The token found: its label and serial number as the module gave them,
// blanks at the end taken off and anything unprintable shown as '?'.
char g_label[33];
char g_serial[17];

template <std::size_t N>
void copy_padded(char (&out)[N + 1], const unsigned char (&padded)[N]) {
  std::size_t used = N;
  while (used > 0 && padded[used - 1] == ' ') --used;
  for (std::size_t i = 0; i < used; ++i) out[i] = padded[i] >= 32 && padded[i] < 127 ? static_cast<char>(padded[i]) : '?';
  out[used] = '\0';
}

TokenOpen init_failed(const char* function, CK_RV rv, char* detail, std::size_t detail_size) {
  std::snprintf(detail, detail_size, "%s failed: %s", function, token_rv_name(rv));
  return TokenOpen::kInitFailed;
}

}  // namespace

const char* token_rv_name(unsigned long rv) {
  for (const RvName& entry : kRvNames)
    if (entry.rv == rv) return entry.name;
  static char unknown[32];
  std::snprintf(unknown, sizeof unknown, "CKR_0x%08lX", rv);
  return unknown;
}

TokenOpen open_token(const char* module_path, const char* label, char* detail, std::size_t detail_size) {
  detail[0] = '\0';
  struct stat st {};
  if (::stat(module_path, &st) != 0) return TokenOpen::kMissing;
  g_library = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  if (g_library == nullptr) {
    const char* why = dlerror();
    std::snprintf(detail, detail_size, "%s", why != nullptr ? why : "");
    return TokenOpen::kNotLibrary;
  }
  void* symbol = dlsym(g_library, "C_GetFunctionList");
  if (symbol == nullptr) {
    close_token();
    return TokenOpen::kNotModule;
  }
  CK_C_GetFunctionList get_function_list = nullptr;
  static_assert(sizeof get_function_list == sizeof symbol);
  std::memcpy(&get_function_list, &symbol, sizeof symbol);
  CK_FUNCTION_LIST_PTR functions = nullptr;
  if (get_function_list(&functions) != CKR_OK || functions == nullptr) {
    close_token();
    return TokenOpen::kNotModule;
  }
  if (CK_RV rv = functions->C_Initialize(nullptr); rv != CKR_OK) {
    close_token();
    return init_failed("C_Initialize", rv, detail, detail_size);
  }
  // Only an initialised module is finalised.
  g_functions = functions;
  CK_SLOT_ID slots[64];
  CK_ULONG count = sizeof slots / sizeof slots[0];
  if (CK_RV rv = g_functions->C_GetSlotList(CK_TRUE, slots, &count); rv != CKR_OK) {
    close_token();
    return init_failed("C_GetSlotList", rv, detail, detail_size);
  }
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info{};
    if (CK_RV rv = g_functions->C_GetTokenInfo(slots[i], &info); rv != CKR_OK) {
      close_token();
      return init_failed("C_GetTokenInfo", rv, detail, detail_size);
    }
    if (label_matches(info.label, label)) {
      copy_padded(g_label, info.label);
      copy_padded(g_serial, info.serialNumber);
      g_slot = slots[i];
      g_ready = true;
      return TokenOpen::kReady;
    }
  }
  close_token();
  return TokenOpen::kNoToken;
}

bool token_configured() { return g_ready; }

const char* token_label() { return g_ready ? g_label : ""; }

const char* token_serial() { return g_ready ? g_serial : ""; }

void close_token() {
  if (g_functions != nullptr) g_functions->C_Finalize(nullptr);
  g_functions = nullptr;
  g_ready = false;
  // Unloaded after C_Finalize, the last call the standard allows into it.
  if (g_library != nullptr) dlclose(g_library);
  g_library = nullptr;
}

bool TokenSession::fail(const char* function, unsigned long rv) {
  function_ = function;
  rv_ = rv;
  return false;
}

void TokenSession::report() const { con_printf("\n>>>> %s failed: %s", function_, token_rv_name(rv_)); }

bool TokenSession::open() {
  if (!g_ready) return fail("C_OpenSession", CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_SESSION_HANDLE handle = 0;
  const CK_RV rv = g_functions->C_OpenSession(g_slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) return fail("C_OpenSession", rv);
  session_ = handle;
  open_ = true;
  return true;
}

unsigned long TokenSession::login(const char* pin, std::size_t length) {
  // The module takes the PIN as a non-const pointer; it only reads it.
  const CK_RV rv = g_functions->C_Login(session_, CKU_USER,
                                        reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)), length);
  if (rv == CKR_OK) {
    logged_in_ = true;
  } else {
    fail("C_Login", rv);
  }
  return rv;
}

void TokenSession::close() {
  if (!open_) return;
  if (logged_in_) g_functions->C_Logout(session_);
  g_functions->C_CloseSession(session_);
  logged_in_ = false;
  open_ = false;
}

bool TokenSession::find_key(bool private_key, const TokenKeyId& id, unsigned long& handle) {
  handle = 0;
  CK_OBJECT_CLASS object_class = private_key ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
  CK_BYTE id_bytes[kTokenKeyIdSize];
  std::memcpy(id_bytes, id.data(), id.size());
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &object_class, sizeof object_class},
      {CKA_ID, id_bytes, sizeof id_bytes},
  };
  if (CK_RV rv = g_functions->C_FindObjectsInit(session_, search, 2); rv != CKR_OK) {
    return fail("C_FindObjectsInit", rv);
  }
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG count = 0;
  const CK_RV rv = g_functions->C_FindObjects(session_, &found, 1, &count);
  g_functions->C_FindObjectsFinal(session_);
  if (rv != CKR_OK) return fail("C_FindObjects", rv);
  if (count == 1) handle = found;
  return true;
}

bool TokenSession::count_keys(bool private_key, const TokenKeyId& id, unsigned long& handle, std::size_t& count) {
  handle = 0;
  count = 0;
  CK_OBJECT_CLASS object_class = private_key ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
  CK_BYTE id_bytes[kTokenKeyIdSize];
  std::memcpy(id_bytes, id.data(), id.size());
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &object_class, sizeof object_class},
      {CKA_ID, id_bytes, sizeof id_bytes},
  };
  if (CK_RV rv = g_functions->C_FindObjectsInit(session_, search, 2); rv != CKR_OK) {
    return fail("C_FindObjectsInit", rv);
  }
  CK_OBJECT_HANDLE found[kMaxCounted] = {};
  CK_ULONG found_count = 0;
  const CK_RV rv = g_functions->C_FindObjects(session_, found, kMaxCounted, &found_count);
  g_functions->C_FindObjectsFinal(session_);
  if (rv != CKR_OK) return fail("C_FindObjects", rv);
  count = found_count;
  if (found_count > 0) handle = found[0];
  return true;
}

bool TokenSession::find_objects(const TokenKeyId& id, unsigned long* handles, std::size_t capacity,
                                std::size_t& count) {
  count = 0;
  CK_BYTE id_bytes[kTokenKeyIdSize];
  std::memcpy(id_bytes, id.data(), id.size());
  CK_ATTRIBUTE search[] = {{CKA_ID, id_bytes, sizeof id_bytes}};
  if (CK_RV rv = g_functions->C_FindObjectsInit(session_, search, 1); rv != CKR_OK) {
    return fail("C_FindObjectsInit", rv);
  }
  CK_ULONG found_count = 0;
  const CK_RV rv = g_functions->C_FindObjects(session_, handles, capacity, &found_count);
  g_functions->C_FindObjectsFinal(session_);
  if (rv != CKR_OK) return fail("C_FindObjects", rv);
  count = found_count;
  return true;
}

bool TokenSession::generate(int bits, std::uint32_t exponent, const TokenKeyId& id, const char* label,
                            unsigned long& public_key, unsigned long& private_key) {
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG modulus_bits = static_cast<CK_ULONG>(bits);
  CK_BYTE e[4] = {static_cast<CK_BYTE>(exponent >> 24), static_cast<CK_BYTE>(exponent >> 16),
                  static_cast<CK_BYTE>(exponent >> 8), static_cast<CK_BYTE>(exponent)};
  CK_ULONG e_skip = 0;
  while (e_skip < 3 && e[e_skip] == 0) ++e_skip;
  CK_BYTE id_bytes[kTokenKeyIdSize];
  std::memcpy(id_bytes, id.data(), id.size());
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  char label_text[64];
  std::snprintf(label_text, sizeof label_text, "%s", label);
  const CK_ULONG label_length = std::strlen(label_text);
  CK_ATTRIBUTE public_template[] = {
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &no, sizeof no},
      {CKA_VERIFY, &yes, sizeof yes},
      {CKA_ENCRYPT, &no, sizeof no},
      {CKA_WRAP, &no, sizeof no},
      {CKA_MODULUS_BITS, &modulus_bits, sizeof modulus_bits},
      {CKA_PUBLIC_EXPONENT, e + e_skip, 4 - e_skip},
      {CKA_ID, id_bytes, sizeof id_bytes},
      {CKA_LABEL, label_text, label_length},
  };
  CK_ATTRIBUTE private_template[] = {
      {CKA_TOKEN, &yes, sizeof yes},     {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes}, {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_SIGN, &yes, sizeof yes},      {CKA_DECRYPT, &no, sizeof no},
      {CKA_UNWRAP, &no, sizeof no},
      {CKA_ID, id_bytes, sizeof id_bytes}, {CKA_LABEL, label_text, label_length},
  };
  CK_OBJECT_HANDLE pub = 0;
  CK_OBJECT_HANDLE priv = 0;
  const CK_RV rv = g_functions->C_GenerateKeyPair(
      session_, &mechanism, public_template, sizeof public_template / sizeof public_template[0], private_template,
      sizeof private_template / sizeof private_template[0], &pub, &priv);
  if (rv != CKR_OK) return fail("C_GenerateKeyPair", rv);
  public_key = pub;
  private_key = priv;
  return true;
}

bool TokenSession::read_modulus(unsigned long key, std::uint8_t* out, std::size_t capacity, std::size_t& length) {
  CK_ATTRIBUTE attribute{CKA_MODULUS, out, capacity};
  const CK_RV rv = g_functions->C_GetAttributeValue(session_, key, &attribute, 1);
  if (rv != CKR_OK) return fail("C_GetAttributeValue", rv);
  length = attribute.ulValueLen;
  return true;
}

bool TokenSession::read_exponent(unsigned long key, std::uint8_t* out, std::size_t capacity, std::size_t& length) {
  CK_ATTRIBUTE attribute{CKA_PUBLIC_EXPONENT, out, capacity};
  const CK_RV rv = g_functions->C_GetAttributeValue(session_, key, &attribute, 1);
  if (rv != CKR_OK) return fail("C_GetAttributeValue", rv);
  length = attribute.ulValueLen;
  return true;
}

bool TokenSession::sign_raw(unsigned long private_key, const std::uint8_t* block, std::size_t length,
                            std::uint8_t* signature) {
  CK_MECHANISM mechanism{CKM_RSA_X_509, nullptr, 0};
  if (CK_RV rv = g_functions->C_SignInit(session_, &mechanism, private_key); rv != CKR_OK) {
    return fail("C_SignInit", rv);
  }
  CK_ULONG signature_length = length;
  // The module takes the data as a non-const pointer; it only reads it.
  const CK_RV rv = g_functions->C_Sign(session_, const_cast<CK_BYTE_PTR>(block), length, signature, &signature_length);
  if (rv != CKR_OK) return fail("C_Sign", rv);
  if (signature_length != length) return fail("C_Sign", CKR_SIGNATURE_LEN_RANGE);
  return true;
}

bool TokenSession::destroy(unsigned long object) {
  const CK_RV rv = g_functions->C_DestroyObject(session_, object);
  return rv == CKR_OK || fail("C_DestroyObject", rv);
}

bool read_pin_state(PinState& state) {
  state = PinState{};
  CK_TOKEN_INFO info{};
  if (!g_ready || g_functions->C_GetTokenInfo(g_slot, &info) != CKR_OK) return false;
  state.count_low = (info.flags & CKF_USER_PIN_COUNT_LOW) != 0;
  state.final_try = (info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
  state.locked = (info.flags & CKF_USER_PIN_LOCKED) != 0;
  return true;
}

ResultCode token_login(TokenSession& session, ResultCode failure_code, std::uint8_t index, PinRejected rejected) {
  if (!session.is_open() && !session.open()) {
    session.report();
    return failure_code;
  }
  Secret<kPinField> text;
  char* typed = reinterpret_cast<char*>(text.data());
  for (;;) {
    // The operator hears of the tries left before typing, not after the lockout.
    PinState state;
    if (!read_pin_state(state)) {
      con_printf("\n>>>> C_GetTokenInfo failed: the token's PIN state is unknown");
      return failure_code;
    }
    if (state.locked) {
      con_printf("\n>>>> The token's user PIN is locked");
      return ResultCode::kCaKeyInvalid;
    }
    if (state.count_low) con_printf("\n>>>> WARNING: the token counts a wrong user PIN since the last login");
    if (state.final_try) con_printf("\n>>>> WARNING: one more wrong user PIN locks the token");
    con_printf("\n");
    if (input_field("Token PIN", kPinField, FIELD_START_EMPTY | FIELD_SECRET, typed) == 0) return ResultCode::kCancelled;
    const unsigned long rv = session.login(typed, strnlen(typed, kPinField));
    text.wipe();
    if (rv == CKR_OK) return ResultCode::kSuccess;
    if (rv != CKR_PIN_INCORRECT && rv != CKR_PIN_LEN_RANGE) {
      session.report();
      return failure_code;
    }
    if (rejected != nullptr) {
      if (const ResultCode noted = rejected(index); noted != ResultCode::kSuccess) return noted;
    }
    con_printf("\n>>>> Token PIN not accepted. Try again....");
  }
}
