// The PKCS#11 module of the run and the calls on its token. The module is
// named by the operator and loaded with dlopen; only its function list is
// used, so no vendor library is linked, and the standard's header serves for
// the declarations alone.
#include "token/pkcs11_token.h"

#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/secret.h"

namespace {

void* g_library = nullptr;
CK_FUNCTION_LIST_PTR g_functions = nullptr;
CK_SLOT_ID g_slot = 0;
bool g_ready = false;

constexpr int kPinField = 33;  // at most 32 characters typed

// Where p11-kit looks for a module its configuration names without a folder
// (Debian's multiarch path, which p11-kit itself is built with).
constexpr const char* kP11KitModuleFolder = "/usr/lib/x86_64-linux-gnu/pkcs11";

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

// answer_fits keeps what a module reports within the room it was given:
// a count of slots or objects, or an attribute's length, beyond it (or
// CK_UNAVAILABLE_INFORMATION beside CKR_OK) would have the caller read
// past its array. A module that answers so has failed, as one that says
// CKR_BUFFER_TOO_SMALL has.
CK_RV answer_fits(CK_RV rv, CK_ULONG reported, CK_ULONG room) {
  return rv == CKR_OK && reported > room ? CKR_BUFFER_TOO_SMALL : rv;
}

}  // namespace

const char* token_rv_name(unsigned long rv) {
  for (const RvName& entry : kRvNames)
    if (entry.rv == rv) return entry.name;
  static char unknown[32];
  std::snprintf(unknown, sizeof unknown, "CKR_0x%08lX", rv);
  return unknown;
}

namespace {

// field_matches compares a token's blank-padded field with the text.
template <std::size_t N>
bool field_matches(const unsigned char (&padded)[N], const char* text) {
  std::size_t used = N;
  while (used > 0 && padded[used - 1] == ' ') --used;
  return std::strlen(text) == used && std::memcmp(padded, text, used) == 0;
}

bool query_matches(const TokenQuery& query, CK_SLOT_ID slot, const CK_TOKEN_INFO& info) {
  return (!query.by_label || field_matches(info.label, query.label)) &&
         (!query.by_serial || field_matches(info.serialNumber, query.serial)) &&
         (!query.by_manufacturer || field_matches(info.manufacturerID, query.manufacturer)) &&
         (!query.by_model || field_matches(info.model, query.model)) && (!query.by_slot || query.slot_id == slot);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// uri_value %-decodes an attribute's value into out (size bytes with the
// NUL): false for a bad escape or a value that does not fit.
bool uri_value(const char* text, std::size_t length, char* out, std::size_t size) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '%') {
      const int high = i + 1 < length ? hex_digit(text[i + 1]) : -1;
      const int low = i + 2 < length ? hex_digit(text[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0' || used + 1 >= size) return false;
    out[used++] = c;
  }
  out[used] = '\0';
  return true;
}

struct UriAttribute {
  const char* name;
  bool query;  // in the query, after '?'
};

// take_attribute puts one "name=value" of the URI into the query.
bool take_attribute(const char* text, std::size_t length, bool in_query, TokenQuery& q, char* detail,
                    std::size_t detail_size) {
  const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
  if (equals == nullptr) {
    std::snprintf(detail, detail_size, "\"%.*s\" has no value", static_cast<int>(length), text);
    return false;
  }
  const std::size_t name_length = static_cast<std::size_t>(equals - text);
  const char* value = equals + 1;
  const std::size_t value_length = length - name_length - 1;
  const auto is = [&](const char* name) { return std::strlen(name) == name_length && std::memcmp(text, name, name_length) == 0; };
  bool taken = false;
  bool fits = true;
  if (!in_query && is("token")) {
    fits = uri_value(value, value_length, q.label, sizeof q.label);
    taken = q.by_label = true;
  } else if (!in_query && is("serial")) {
    fits = uri_value(value, value_length, q.serial, sizeof q.serial);
    taken = q.by_serial = true;
  } else if (!in_query && is("manufacturer")) {
    fits = uri_value(value, value_length, q.manufacturer, sizeof q.manufacturer);
    taken = q.by_manufacturer = true;
  } else if (!in_query && is("model")) {
    fits = uri_value(value, value_length, q.model, sizeof q.model);
    taken = q.by_model = true;
  } else if (!in_query && is("slot-id")) {
    char digits[24];
    fits = uri_value(value, value_length, digits, sizeof digits) && digits[0] != '\0' &&
           std::strspn(digits, "0123456789") == std::strlen(digits);
    if (fits) q.slot_id = std::strtoul(digits, nullptr, 10);
    taken = q.by_slot = true;
  } else if (in_query && is("module-path")) {
    fits = uri_value(value, value_length, q.module_path, sizeof q.module_path);
    taken = true;
  } else if (in_query && is("module-name")) {
    fits = uri_value(value, value_length, q.module_name, sizeof q.module_name);
    taken = true;
  }
  if (!taken) {
    // An attribute not understood could narrow the choice in a way this
    // program would ignore: refused rather than matched more widely.
    std::snprintf(detail, detail_size, "attribute \"%.*s\" is not taken here", static_cast<int>(name_length), text);
    return false;
  }
  if (!fits) {
    std::snprintf(detail, detail_size, "the value of \"%.*s\" is malformed or too long", static_cast<int>(name_length),
                  text);
    return false;
  }
  return true;
}

}  // namespace

bool parse_token_query(const char* text, TokenQuery& query, char* detail, std::size_t detail_size) {
  query = TokenQuery{};
  detail[0] = '\0';
  constexpr const char* kScheme = "pkcs11:";
  if (std::strncmp(text, kScheme, std::strlen(kScheme)) != 0) {
    query.by_label = true;
    std::snprintf(query.label, sizeof query.label, "%s", text);
    if (std::strlen(text) >= sizeof query.label) {
      std::snprintf(detail, detail_size, "a token label is at most 32 characters");
      return false;
    }
    return true;
  }
  query.is_uri = true;
  const char* at = text + std::strlen(kScheme);
  bool in_query = false;
  while (*at != '\0') {
    const std::size_t length = std::strcspn(at, in_query ? "&" : ";?");
    if (length > 0 && !take_attribute(at, length, in_query, query, detail, detail_size)) return false;
    at += length;
    if (*at == '?') in_query = true;
    if (*at != '\0') ++at;
  }
  if (query.module_path[0] != '\0' && query.module_name[0] != '\0') {
    std::snprintf(detail, detail_size, "module-path and module-name together");
    return false;
  }
  return true;
}

bool resolve_module_name(const char* name, char* path, std::size_t size) {
  // A name is a file name: nothing that could lead out of the folders.
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr || name[0] == '.') return false;
  const char* const folders[] = {"/etc/pkcs11/modules", "/usr/share/p11-kit/modules"};
  for (const char* folder : folders) {
    char file_name[512];
    std::snprintf(file_name, sizeof file_name, "%s/%s.module", folder, name);
    std::FILE* file = std::fopen(file_name, "re");
    if (file == nullptr) continue;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
      char* text = line + std::strspn(line, " \t");
      if (std::strncmp(text, "module:", 7) != 0) continue;
      text += 7;
      text += std::strspn(text, " \t");
      text[std::strcspn(text, "\r\n")] = '\0';
      std::size_t end = std::strlen(text);
      while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) text[--end] = '\0';
      // A bare file name lies in p11-kit's module folder.
      const int written = text[0] == '/' ? std::snprintf(path, size, "%s", text)
                                         : std::snprintf(path, size, "%s/%s", kP11KitModuleFolder, text);
      found = end > 0 && written > 0 && static_cast<std::size_t>(written) < size;
    }
    std::fclose(file);
    if (found) return true;
  }
  return false;
}

TokenOpen load_token_module(const char* module_path, char* detail, std::size_t detail_size) {
  detail[0] = '\0';
  close_token();
  struct stat st {};
  if (::stat(module_path, &st) != 0) return TokenOpen::kMissing;
  // dlopen on a FIFO would wait for a writer for ever.
  if (!S_ISREG(st.st_mode)) return TokenOpen::kNotRegular;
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
  return TokenOpen::kReady;
}

TokenOpen open_token(const char* module_path, const TokenQuery& query, char* detail, std::size_t detail_size) {
  if (const TokenOpen loaded = load_token_module(module_path, detail, detail_size); loaded != TokenOpen::kReady)
    return loaded;
  CK_SLOT_ID slots[64];
  CK_ULONG count = sizeof slots / sizeof slots[0];
  if (CK_RV rv = answer_fits(g_functions->C_GetSlotList(CK_TRUE, slots, &count), count, sizeof slots / sizeof slots[0]);
      rv != CKR_OK) {
    close_token();
    return init_failed("C_GetSlotList", rv, detail, detail_size);
  }
  std::size_t matches = 0;
  std::size_t used = 0;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info{};
    if (CK_RV rv = g_functions->C_GetTokenInfo(slots[i], &info); rv != CKR_OK) {
      close_token();
      return init_failed("C_GetTokenInfo", rv, detail, detail_size);
    }
    if (!query_matches(query, slots[i], info)) continue;
    char label[33];
    char serial[17];
    copy_padded(label, info.label);
    copy_padded(serial, info.serialNumber);
    if (++matches == 1) {
      std::memcpy(g_label, label, sizeof label);
      std::memcpy(g_serial, serial, sizeof serial);
      g_slot = slots[i];
    }
    if (used < detail_size) {
      const int written = std::snprintf(detail + used, detail_size - used, "%s\"%s\" serial %s slot %lu",
                                        matches == 1 ? "" : ", ", label, serial, slots[i]);
      if (written > 0) used += static_cast<std::size_t>(written);
    }
  }
  if (matches == 1) {
    detail[0] = '\0';
    g_ready = true;
    return TokenOpen::kReady;
  }
  close_token();
  if (matches == 0) {
    detail[0] = '\0';
    return TokenOpen::kNoToken;
  }
  return TokenOpen::kAmbiguous;
}

bool token_views(TokenView* views, std::size_t capacity, std::size_t& count) {
  count = 0;
  if (g_functions == nullptr) return false;
  CK_SLOT_ID slots[64];
  CK_ULONG slot_count = sizeof slots / sizeof slots[0];
  if (answer_fits(g_functions->C_GetSlotList(CK_TRUE, slots, &slot_count), slot_count, sizeof slots / sizeof slots[0]) !=
      CKR_OK)
    return false;
  for (CK_ULONG i = 0; i < slot_count && count < capacity; ++i) {
    CK_TOKEN_INFO info{};
    if (g_functions->C_GetTokenInfo(slots[i], &info) != CKR_OK) return false;
    TokenView& view = views[count++];
    view.slot = slots[i];
    copy_padded(view.label, info.label);
    copy_padded(view.serial, info.serialNumber);
    copy_padded(view.manufacturer, info.manufacturerID);
    copy_padded(view.model, info.model);
    view.flags = info.flags;
  }
  return true;
}

bool token_object_views(unsigned long slot, TokenObjectView* views, std::size_t capacity, std::size_t& count) {
  count = 0;
  if (g_functions == nullptr) return false;
  CK_SESSION_HANDLE session = 0;
  if (g_functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return false;
  bool ok = true;
  for (const CK_OBJECT_CLASS wanted : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
    CK_OBJECT_CLASS object_class = wanted;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &object_class, sizeof object_class}};
    if (g_functions->C_FindObjectsInit(session, search, 1) != CKR_OK) {
      ok = false;
      break;
    }
    CK_OBJECT_HANDLE found[64];
    CK_ULONG found_count = 0;
    const CK_RV rv = answer_fits(g_functions->C_FindObjects(session, found, sizeof found / sizeof found[0], &found_count),
                                 found_count, sizeof found / sizeof found[0]);
    g_functions->C_FindObjectsFinal(session);
    if (rv != CKR_OK) {
      ok = false;
      break;
    }
    for (CK_ULONG i = 0; i < found_count && count < capacity; ++i) {
      TokenObjectView& view = views[count];
      view = TokenObjectView{};
      view.is_private_key = wanted == CKO_PRIVATE_KEY;
      CK_BYTE id[256];
      CK_ATTRIBUTE attribute{CKA_ID, id, sizeof id};
      if (answer_fits(g_functions->C_GetAttributeValue(session, found[i], &attribute, 1), attribute.ulValueLen,
                      sizeof id) != CKR_OK)
        continue;
      view.id_size = attribute.ulValueLen;
      std::memcpy(view.id, id, std::min(view.id_size, sizeof view.id));
      ++count;
    }
  }
  g_functions->C_CloseSession(session);
  return ok;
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

void TokenSession::report(OutStream& out) const {
  out_printf(out, "\n>>>> %s failed: %s", function_, token_rv_name(rv_));
}

bool TokenSession::open() { return open_on(g_slot); }

bool TokenSession::open_on(unsigned long slot) {
  if (!g_ready) return fail("C_OpenSession", CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_SESSION_HANDLE handle = 0;
  const CK_RV rv = g_functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) return fail("C_OpenSession", rv);
  session_ = handle;
  slot_ = slot;
  open_ = true;
  return true;
}

unsigned long TokenSession::login_so(const char* pin, std::size_t length) {
  const CK_RV rv =
      g_functions->C_Login(session_, CKU_SO, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)), length);
  if (rv == CKR_OK) {
    logged_in_ = true;
  } else {
    fail("C_Login", rv);
  }
  return rv;
}

void TokenSession::logout() {
  if (logged_in_) g_functions->C_Logout(session_);
  logged_in_ = false;
}

bool TokenSession::set_pin(const char* old_pin, std::size_t old_length, const char* new_pin, std::size_t new_length) {
  const CK_RV rv = g_functions->C_SetPIN(session_, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(old_pin)),
                                         old_length, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(new_pin)),
                                         new_length);
  return rv == CKR_OK || fail("C_SetPIN", rv);
}

bool TokenSession::holds_objects(bool& any) {
  any = false;
  if (CK_RV rv = g_functions->C_FindObjectsInit(session_, nullptr, 0); rv != CKR_OK) {
    return fail("C_FindObjectsInit", rv);
  }
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG count = 0;
  const CK_RV rv = answer_fits(g_functions->C_FindObjects(session_, &found, 1, &count), count, 1);
  g_functions->C_FindObjectsFinal(session_);
  if (rv != CKR_OK) return fail("C_FindObjects", rv);
  any = count > 0;
  return true;
}

bool token_pin_limits(TokenPinLimits& limits) {
  CK_TOKEN_INFO info{};
  if (!g_ready || g_functions->C_GetTokenInfo(g_slot, &info) != CKR_OK) return false;
  limits.min_length = info.ulMinPinLen;
  limits.max_length = info.ulMaxPinLen;
  limits.protected_path = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
  return true;
}

bool find_token_by_serial(const char* serial, unsigned long& slot) {
  if (!g_ready) return false;
  CK_SLOT_ID slots[64];
  CK_ULONG count = sizeof slots / sizeof slots[0];
  if (answer_fits(g_functions->C_GetSlotList(CK_TRUE, slots, &count), count, sizeof slots / sizeof slots[0]) != CKR_OK)
    return false;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info{};
    if (g_functions->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    char shown[17];
    copy_padded(shown, info.serialNumber);
    if (std::strcmp(shown, serial) == 0) {
      slot = slots[i];
      return true;
    }
  }
  return false;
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
  std::size_t count = 0;
  return count_keys(private_key, id, handle, count);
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
  const CK_RV rv = answer_fits(g_functions->C_FindObjects(session_, found, kMaxCounted, &found_count), found_count,
                               kMaxCounted);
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
  const CK_RV rv = answer_fits(g_functions->C_FindObjects(session_, handles, capacity, &found_count), found_count, capacity);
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
  const CK_RV rv = answer_fits(g_functions->C_GetAttributeValue(session_, key, &attribute, 1), attribute.ulValueLen, capacity);
  if (rv != CKR_OK) return fail("C_GetAttributeValue", rv);
  length = attribute.ulValueLen;
  return true;
}

bool TokenSession::read_exponent(unsigned long key, std::uint8_t* out, std::size_t capacity, std::size_t& length) {
  CK_ATTRIBUTE attribute{CKA_PUBLIC_EXPONENT, out, capacity};
  const CK_RV rv = answer_fits(g_functions->C_GetAttributeValue(session_, key, &attribute, 1), attribute.ulValueLen, capacity);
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

bool read_pin_state(const TokenSession& session, PinState& state) {
  state = PinState{};
  CK_TOKEN_INFO info{};
  if (!g_ready || g_functions->C_GetTokenInfo(session.slot(), &info) != CKR_OK) return false;
  state.count_low = (info.flags & CKF_USER_PIN_COUNT_LOW) != 0;
  state.final_try = (info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
  state.locked = (info.flags & CKF_USER_PIN_LOCKED) != 0;
  return true;
}

ResultCode check_pin_state(Operator& op, const TokenSession& session, ResultCode failure_code) {
  // The operator hears of the tries left before the login, not after the lockout.
  PinState state;
  if (!read_pin_state(session, state)) {
    op.notice("\n>>>> C_GetTokenInfo failed: the token's PIN state is unknown");
    return failure_code;
  }
  if (state.locked) {
    op.notice("\n>>>> The token's user PIN is locked");
    return ResultCode::kCaKeyInvalid;
  }
  if (state.count_low) op.notice("\n>>>> WARNING: token PIN count low: a wrong user PIN was given since the last login");
  if (state.final_try) op.notice("\n>>>> WARNING: token PIN final try: one more wrong user PIN locks the token");
  return ResultCode::kSuccess;
}

ResultCode token_login(Operator& op, TokenSession& session, ResultCode failure_code, std::uint8_t index,
                       PinRejected rejected, TokenPin* kept) {
  if (!session.is_open() && !session.open()) {
    session.report(op.screen());
    return failure_code;
  }
  Secret<kPinField> text;
  char* typed = reinterpret_cast<char*>(text.data());
  for (;;) {
    if (const ResultCode rc = check_pin_state(op, session, failure_code); rc != ResultCode::kSuccess) return rc;
    op.notice("\n");
    if (!op.field("Token PIN", kPinField, FIELD_START_EMPTY | FIELD_SECRET, typed)) return ResultCode::kCancelled;
    const unsigned long rv = session.login(typed, strnlen(typed, kPinField));
    if (rv == CKR_OK && kept != nullptr) std::memcpy(kept->data(), text.data(), kPinField);
    text.wipe();
    if (rv == CKR_OK) return ResultCode::kSuccess;
    if (rv != CKR_PIN_INCORRECT && rv != CKR_PIN_LEN_RANGE) {
      session.report(op.screen());
      return failure_code;
    }
    if (rejected != nullptr) {
      if (const ResultCode noted = rejected(index); noted != ResultCode::kSuccess) return noted;
    }
    op.notice("\n>>>> Token PIN not accepted. Try again....");
  }
}

ResultCode ask_so_pin(Operator& op, TokenSession& session, ResultCode failure_code, const TokenPin& user_pin,
                      TokenPin& kept) {
  const char* user = reinterpret_cast<const char*>(user_pin.data());
  Secret<kPinField> text;
  char* typed = reinterpret_cast<char*>(text.data());
  // The user and the SO are never logged in at once; the user comes back
  // whatever the SO's answer.
  session.logout();
  ResultCode result = ResultCode::kSuccess;
  for (;;) {
    op.notice("\n");
    if (!op.field("Token SO PIN", kPinField, FIELD_START_EMPTY | FIELD_SECRET, typed)) {
      result = ResultCode::kCancelled;
      break;
    }
    const unsigned long rv = session.login_so(typed, strnlen(typed, kPinField));
    if (rv == CKR_OK) {
      std::memcpy(kept.data(), text.data(), kPinField);
      session.logout();
      break;
    }
    text.wipe();
    if (rv != CKR_PIN_INCORRECT && rv != CKR_PIN_LEN_RANGE) {
      session.report(op.screen());
      result = failure_code;
      break;
    }
    op.notice("\n>>>> Token SO PIN not accepted. Try again....");
  }
  text.wipe();
  if (session.login(user, strnlen(user, kTokenPinSize)) != CKR_OK) {
    session.report(op.screen());
    return result == ResultCode::kSuccess ? failure_code : result;
  }
  return result;
}
