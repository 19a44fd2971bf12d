// The PKCS#11 module of the run and the calls on its token. The module is
// named by the operator and loaded with dlopen; only its function list is
// used, so no vendor library is linked. p11-kit parses pkcs11: URIs, matches
// them against what the module reports, and resolves a module's name
// through its configuration, as every other program of the system does.
#include "token/pkcs11_token.h"

#include <dlfcn.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/secret.h"

namespace {

// Loads one PKCS#11 module at a time, picks the single token that fits the operator's label or
// pkcs11: URI, and runs logins, searches, key generation and raw signatures on it. The query text
// is parsed first, then open_token loads the module and fills these globals, and each TokenSession
// calls through g_functions. g_library is set once dlopen succeeds, g_functions only after
// C_Initialize succeeded, g_ready only after exactly one token matched. close_token resets all
// three, so sessions must be closed before it runs. Nothing here takes a lock.
void* g_library = nullptr;
CK_FUNCTION_LIST_PTR g_functions = nullptr;
// Meaningful only while g_ready is true: close_token leaves the old slot number standing.
CK_SLOT_ID g_slot = 0;
// A module can be loaded with this still false: load_token_module alone sets g_functions, which is
// enough for token_views and token_object_views, while sessions and the token's label and serial
// need a chosen token as well.
bool g_ready = false;

struct RvName {
  CK_RV rv;
  const char* name;
};

// Searched from the top by token_rv_name. A code without a row is still reported, as a hexadecimal
// number, so a missing row costs only readability.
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
// One byte longer than the 16-byte field of CK_TOKEN_INFO, for the terminator. The text outlives
// close_token, which is why token_label and token_serial look at g_ready before handing it out.
char g_serial[17];

// N is deduced from the padded field alone, so an output array that is not exactly one byte longer
// does not compile. Cryptoki pads these fields with blanks and does not terminate them, hence no
// string function may read them directly.
template <std::size_t N>
void copy_padded(char (&out)[N + 1], const unsigned char (&padded)[N]) {
  // Only blanks at the end go; those inside a label stay. "ABC" and 29 blanks give used = 3, a
  // field of 32 blanks gives an empty string, and a full field gives used = 32, with the
  // terminator in the extra byte.
  std::size_t used = N;
  while (used > 0 && padded[used - 1] == ' ') --used;
  for (std::size_t i = 0; i < used; ++i) out[i] = padded[i] >= 32 && padded[i] < 127 ? static_cast<char>(padded[i]) : '?';
  out[used] = '\0';
}

// Serves every Cryptoki call made while opening, not C_Initialize alone. It may run after
// close_token has unloaded the module, because the names come from this program's own table.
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
  // An error code from the module passes through unchanged. With room 64, CKR_OK and a report of
  // 64 stay CKR_OK, while CKR_OK and 65 become CKR_BUFFER_TOO_SMALL.
  return rv == CKR_OK && reported > room ? CKR_BUFFER_TOO_SMALL : rv;
}

// pin_state_of reads the user PIN's state from a token's flags.
PinState pin_state_of(CK_FLAGS flags) {
  // CK_FLAGS carries the SO PIN's state in separate bits, which are not looked at here.
  PinState state;
  state.count_low = (flags & CKF_USER_PIN_COUNT_LOW) != 0;
  state.final_try = (flags & CKF_USER_PIN_FINAL_TRY) != 0;
  state.locked = (flags & CKF_USER_PIN_LOCKED) != 0;
  return state;
}

}  // namespace

// The result is a string literal for a known code, else a static buffer that the next unknown code
// overwrites. Use or copy it before calling again.
const char* token_rv_name(unsigned long rv) {
  for (const RvName& entry : kRvNames)
    if (entry.rv == rv) return entry.name;
  static char unknown[32];
  // A code such as 0x80000001, from the vendor range, gives "CKR_0x80000001". Shorter numbers are
  // filled with zeros to eight digits, and sixteen digits still fit the buffer.
  std::snprintf(unknown, sizeof unknown, "CKR_0x%08lX", rv);
  return unknown;
}

namespace {

// A P11KitUri, freed on every way out.
class Uri {
 public:
  // p11_kit_uri_new may give nullptr when memory runs out; the constructor does not report it, so
  // users test get() before handing it to p11-kit.
  Uri() : uri_(p11_kit_uri_new()) {}
  ~Uri() {
    if (uri_ != nullptr) p11_kit_uri_free(uri_);
  }
  // A copy would free the same P11KitUri twice.
  Uri(const Uri&) = delete;
  Uri& operator=(const Uri&) = delete;
  // const covers only the pointer held: p11-kit may still change the URI behind it, which is how
  // query_uri fills a const Uri.
  P11KitUri* get() const { return uri_; }

 private:
  P11KitUri* uri_;
};

constexpr const char kScheme[] = "pkcs11:";

// The attributes that choose a token: the token's, its slot's and its
// module's (RFC 7512). An object's (id, object, type), a PIN's (pin-value,
// pin-source) and any other are refused: one ignored could have another
// token chosen than the operator meant, and a PIN is never taken from a
// setting.
constexpr const char* kPathAttributes[] = {"token", "serial", "manufacturer", "model", "slot-id",
                                           "slot-description", "slot-manufacturer", "library-manufacturer",
                                           "library-description", "library-version"};
// These say which module to load rather than which token to choose, so parse_token_query copies
// them into fields of their own.
constexpr const char* kQueryAttributes[] = {"module-path", "module-name"};

// name is a slice of the URI without a terminator, so its length is compared first. That also
// keeps a prefix from passing: "tok" with length 3 does not match "token". The comparison is
// case-sensitive and sees the name as written, before any percent-decoding.
template <std::size_t N>
bool listed(const char* const (&names)[N], const char* name, std::size_t length) {
  for (const char* listed_name : names)
    if (std::strlen(listed_name) == length && std::memcmp(listed_name, name, length) == 0) return true;
  return false;
}

// attribute_taken checks one "name=value" of the URI. p11-kit decodes the
// value, parsing the attribute alone, since it reports neither which
// attribute it could not decode nor one whose value it dropped as too long
// for its field (it then matches every token on that field).
bool attribute_taken(const char* text, std::size_t length, bool in_query, char* detail, std::size_t detail_size) {
  // The first '=' divides name from value, so a value may hold further ones. The search is bounded
  // by length, as the text runs on into the next attribute.
  const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
  if (equals == nullptr) {
    std::snprintf(detail, detail_size, "\"%.*s\" has no value", static_cast<int>(length), text);
    return false;
  }
  const std::size_t name_length = static_cast<std::size_t>(equals - text);
  // Each part has its own list: module-path before the '?' is refused, and so is token after it.
  if (!(in_query ? listed(kQueryAttributes, text, name_length) : listed(kPathAttributes, text, name_length))) {
    std::snprintf(detail, detail_size, "attribute \"%.*s\" is not taken here", static_cast<int>(name_length), text);
    return false;
  }
  // Room for the scheme, an added '?' and the attribute. parse_token_query has already refused a
  // URI that does not fit TokenQuery's text, and the scheme with one of its attributes is no
  // longer than the whole URI.
  char alone[sizeof TokenQuery{}.text + 2];
  // Builds a URI of this one attribute: "token=abc" becomes "pkcs11:token=abc", and
  // "module-name=x" from the query becomes "pkcs11:?module-name=x". A failure of the parse below
  // can then only concern the attribute named in the message.
  const int written =
      std::snprintf(alone, sizeof alone, "%s%s%.*s", kScheme, in_query ? "?" : "", static_cast<int>(length), text);
  Uri uri;
  // p11-kit drops blanks inside a value, which would name another label
  // than the one written; a blank is written %20.
  const bool blank =
      std::any_of(equals, text + length, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  // The order matters: the null test and the length test stand before the parse, which would
  // otherwise get no URI object or a cut text. p11_kit_uri_any_unrecognized comes last because it
  // reports on what that parse has met.
  if (uri.get() == nullptr || written < 0 || static_cast<std::size_t>(written) >= sizeof alone || blank ||
      p11_kit_uri_parse(alone, P11_KIT_URI_FOR_ANY, uri.get()) != P11_KIT_URI_OK ||
      p11_kit_uri_any_unrecognized(uri.get()) != 0) {
    std::snprintf(detail, detail_size, "the value of \"%.*s\" is malformed or too long", static_cast<int>(name_length),
                  text);
    return false;
  }
  return true;
}

// attributes_taken checks each attribute of the URI, path and query. An
// empty one is refused unless it ends its part: p11-kit stops reading the
// path there and would drop what follows without a word.
bool attributes_taken(const char* uri, char* detail, std::size_t detail_size) {
  // The caller has already compared the scheme, so this skip stays inside the string.
  const char* at = uri + std::strlen(kScheme);
  bool in_query = false;
  for (;;) {
    // In the path ';' divides attributes and '?' ends the part; in the query only '&' divides, so
    // a later '?' belongs to a value. "token=a;serial=1?module-name=x" is taken in three steps
    // with lengths 7, 8 and 13.
    const std::size_t length = std::strcspn(at, in_query ? "&" : ";?");
    const char end = at[length];
    const bool ends_part = end == '\0' || (!in_query && end == '?');
    // "token=a;;serial=1" is refused at the second ';'. "token=a;" passes, since the empty rest is
    // ended by the terminator, and so does an empty path directly before '?'.
    if (length == 0 && !ends_part) {
      std::snprintf(detail, detail_size, "an attribute is empty");
      return false;
    }
    if (length > 0 && !attribute_taken(at, length, in_query, detail, detail_size)) return false;
    // Tested before the step forward, which would otherwise go past the terminator.
    if (end == '\0') return true;
    if (end == '?') in_query = true;
    at += length + 1;
  }
}

// copy_text copies a text p11-kit gave into a field of the query: false
// when it does not fit.
template <std::size_t N>
bool copy_text(char (&out)[N], const char* text) {
  // p11-kit gives nullptr for an attribute the URI does not have. That counts as success and
  // leaves the field as it was, which is empty after parse_token_query's reset.
  if (text == nullptr) return true;
  // N counts the terminator: a field of 8 bytes takes at most 7 characters. Nothing is written
  // when the text does not fit.
  if (std::strlen(text) >= N) return false;
  std::memcpy(out, text, std::strlen(text) + 1);
  return true;
}

// query_uri gives the query as p11-kit matches it: the URI parsed again,
// or, for a label, a URI of that label alone.
bool query_uri(const TokenQuery& query, const Uri& uri) {
  // False means that no usable query could be made, and open_token reports that as no token found.
  // For a URI it is not expected after a successful parse_token_query, which has parsed the same
  // text.
  if (uri.get() == nullptr) return false;
  if (query.is_uri) return p11_kit_uri_parse(query.text, P11_KIT_URI_FOR_ANY, uri.get()) == P11_KIT_URI_OK;
  CK_TOKEN_INFO* wanted = p11_kit_uri_get_token_info(uri.get());
  const std::size_t length = std::strlen(query.text);
  if (length > sizeof wanted->label) return false;
  // The label must have the form a token reports: filled to 32 bytes with blanks and without a
  // terminator. "test" becomes those 4 bytes and 28 blanks. The other fields stay as
  // p11_kit_uri_new left them, so they do not restrict the match.
  std::memset(wanted->label, ' ', sizeof wanted->label);
  std::memcpy(wanted->label, query.text, length);
  return true;
}

}  // namespace

// Anything that does not start with "pkcs11:" is a plain label and is never refused for its
// characters, only for its length. For a URI the length comes first, then each attribute alone,
// then the whole text, so that the operator gets the most exact message. On false, detail holds
// the reason and query may be partly filled, so it must not be used.
bool parse_token_query(const char* text, TokenQuery& query, char* detail, std::size_t detail_size) {
  query = TokenQuery{};
  detail[0] = '\0';
  if (std::strncmp(text, kScheme, std::strlen(kScheme)) != 0) {
    std::snprintf(query.text, sizeof query.text, "%s", text);
    // The limit is the 32-byte label field of CK_TOKEN_INFO and counts bytes: a UTF-8 label with
    // accented letters reaches it with fewer than 32 letters.
    if (std::strlen(text) > sizeof CK_TOKEN_INFO{}.label) {
      std::snprintf(detail, detail_size, "a token label is at most 32 characters");
      return false;
    }
    return true;
  }
  query.is_uri = true;
  if (std::strlen(text) >= sizeof query.text) {
    std::snprintf(detail, detail_size, "a pkcs11: URI is at most %zu characters", sizeof query.text - 1);
    return false;
  }
  std::memcpy(query.text, text, std::strlen(text) + 1);
  if (!attributes_taken(text, detail, detail_size)) return false;
  Uri uri;
  if (uri.get() == nullptr) {
    std::snprintf(detail, detail_size, "p11-kit has no memory left");
    return false;
  }
  if (const int parsed = p11_kit_uri_parse(text, P11_KIT_URI_FOR_ANY, uri.get()); parsed != P11_KIT_URI_OK) {
    std::snprintf(detail, detail_size, "%s", p11_kit_uri_message(parsed));
    return false;
  }
  const char* module_path = p11_kit_uri_get_module_path(uri.get());
  const char* module_name = p11_kit_uri_get_module_name(uri.get());
  // The pointers belong to uri, which is freed on return, so the texts have to be copied into the
  // query. A refused copy leaves its field empty, which is how the message below picks the
  // attribute to name.
  if (!copy_text(query.module_path, module_path) || !copy_text(query.module_name, module_name)) {
    std::snprintf(detail, detail_size, "the value of \"%s\" is malformed or too long",
                  query.module_path[0] == '\0' && module_path != nullptr ? "module-path" : "module-name");
    return false;
  }
  // Both would name a module, and nothing here would say which of them should win.
  if (query.module_path[0] != '\0' && query.module_name[0] != '\0') {
    std::snprintf(detail, detail_size, "module-path and module-name together");
    return false;
  }
  return true;
}

// Turns a configured module's name into the path of its library, for load_token_module. False
// covers a name that is not allowed, a configuration that cannot be loaded, an unknown module and
// a path that does not fit; path may then hold a cut text.
bool resolve_module_name(const char* name, char* path, std::size_t size) {
  // A name is a file name: nothing that could lead out of the folders.
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr || name[0] == '.') return false;
  // p11-kit knows a module's library only by loading every module its
  // configuration enables; it unloads them again here, and the module is
  // loaded afterwards as a path given would be. Its warnings about other
  // modules are not this program's to print.
  p11_kit_be_quiet();
  // Unmanaged means that p11-kit hands out the modules' own function lists without its wrapper.
  // nullptr asks for the modules of the system's configuration.
  CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
  if (modules == nullptr) return false;
  CK_FUNCTION_LIST* module = p11_kit_module_for_name(modules, name);
  char* file_name = module != nullptr ? p11_kit_module_get_filename(module) : nullptr;
  // The -1 stands for a missing module or file name, so one test at the end covers both of these
  // and a cut path. snprintf returns the length the whole path needs: a path of 100 characters
  // with size 100 is refused, as the terminator has no room.
  const int written = file_name != nullptr ? std::snprintf(path, size, "%s", file_name) : -1;
  // The file name is allocated for the caller, and free accepts nullptr. The module list has to be
  // released whether or not the name was found.
  std::free(file_name);
  p11_kit_modules_release(modules);
  return written > 0 && static_cast<std::size_t>(written) < size;
}

// Loads and initialises a module without choosing a token. The module in use before is closed
// first, so after a failure none is loaded at all. detail is filled only for kNotLibrary, with
// dlopen's reason, and kInitFailed; the other results leave it empty.
TokenOpen load_token_module(const char* module_path, char* detail, std::size_t detail_size) {
  detail[0] = '\0';
  close_token();
  struct stat st {};
  // Any failure of stat ends here, so a path whose folder this user may not search counts as
  // missing too.
  if (::stat(module_path, &st) != 0) return TokenOpen::kMissing;
  // dlopen on a FIFO would wait for a writer for ever.
  if (!S_ISREG(st.st_mode)) return TokenOpen::kNotRegular;
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
  // RTLD_LOCAL keeps the module's symbols from serving libraries loaded after it.
  g_library = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  if (g_library == nullptr) {
    // dlerror clears its message when read, so it is called once and its result kept.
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
  // dlsym gives an object pointer, and C++ does not guarantee a cast from it to a function
  // pointer. The bytes are copied instead, and the assertion above ensures that both have the same
  // size.
  std::memcpy(&get_function_list, &symbol, sizeof symbol);
  CK_FUNCTION_LIST_PTR functions = nullptr;
  if (get_function_list(&functions) != CKR_OK || functions == nullptr) {
    close_token();
    return TokenOpen::kNotModule;
  }
  // A null argument tells the module that this program will not call it from several threads at
  // once. g_functions is still null here, so close_token after a failure unloads the library
  // without calling C_Finalize.
  if (CK_RV rv = functions->C_Initialize(nullptr); rv != CKR_OK) {
    close_token();
    return init_failed("C_Initialize", rv, detail, detail_size);
  }
  // Only an initialised module is finalised.
  g_functions = functions;
  return TokenOpen::kReady;
}

// Goes through every slot with a token and accepts only a single match. With none, the result is
// kNoToken and detail is empty; with several, kAmbiguous and detail lists them for the operator.
// On each result but kReady the module is closed again.
TokenOpen open_token(const char* module_path, const TokenQuery& query, char* detail, std::size_t detail_size) {
  if (const TokenOpen loaded = load_token_module(module_path, detail, detail_size); loaded != TokenOpen::kReady)
    return loaded;
  const Uri uri;
  if (!query_uri(query, uri)) {
    close_token();
    detail[0] = '\0';
    return TokenOpen::kNoToken;
  }
  CK_INFO module_info{};
  if (CK_RV rv = g_functions->C_GetInfo(&module_info); rv != CKR_OK) {
    close_token();
    return init_failed("C_GetInfo", rv, detail, detail_size);
  }
  // Room for 64 slots. By the standard a module with more tokens present answers
  // CKR_BUFFER_TOO_SMALL, which ends the opening with kInitFailed instead of a choice from part of
  // the list.
  CK_SLOT_ID slots[64];
  CK_ULONG count = sizeof slots / sizeof slots[0];
  if (CK_RV rv = answer_fits(g_functions->C_GetSlotList(CK_TRUE, slots, &count), count, sizeof slots / sizeof slots[0]);
      rv != CKR_OK) {
    close_token();
    return init_failed("C_GetSlotList", rv, detail, detail_size);
  }
  // p11-kit gives (CK_SLOT_ID)-1 for a URI without slot-id.
  const CK_SLOT_ID wanted_slot = p11_kit_uri_get_slot_id(uri.get());
  // A URI may ask for a library's manufacturer, description or version. When the module does not
  // fit, the loop is skipped and the result is kNoToken.
  const bool module_matches = p11_kit_uri_match_module_info(uri.get(), &module_info) != 0;
  std::size_t matches = 0;
  std::size_t used = 0;
  for (CK_ULONG i = 0; i < count && module_matches; ++i) {
    CK_SLOT_INFO slot_info{};
    // An error in any slot ends the opening, even in one the query does not want: with a slot
    // unread it would not be known whether the match is the only one.
    if (CK_RV rv = g_functions->C_GetSlotInfo(slots[i], &slot_info); rv != CKR_OK) {
      close_token();
      return init_failed("C_GetSlotInfo", rv, detail, detail_size);
    }
    CK_TOKEN_INFO info{};
    if (CK_RV rv = g_functions->C_GetTokenInfo(slots[i], &info); rv != CKR_OK) {
      close_token();
      return init_failed("C_GetTokenInfo", rv, detail, detail_size);
    }
    if ((wanted_slot != static_cast<CK_SLOT_ID>(-1) && wanted_slot != slots[i]) ||
        p11_kit_uri_match_slot_info(uri.get(), &slot_info) == 0 || p11_kit_uri_match_token_info(uri.get(), &info) == 0)
      continue;
    char label[33];
    char serial[17];
    copy_padded(label, info.label);
    copy_padded(serial, info.serialNumber);
    // Only the first match is stored. When a second one follows, g_ready stays false, so the
    // stored label, serial and slot are not used.
    if (++matches == 1) {
      std::memcpy(g_label, label, sizeof label);
      std::memcpy(g_serial, serial, sizeof serial);
      g_slot = slots[i];
    }
    // snprintf returns the length it would have needed, so after a cut used is at least
    // detail_size and further matches are counted but no longer listed. The subtraction therefore
    // cannot wrap around.
    if (used < detail_size) {
      const int written = std::snprintf(detail + used, detail_size - used, "%s\"%s\" serial %s slot %lu",
                                        matches == 1 ? "" : ", ", label, serial, slots[i]);
      if (written > 0) used += static_cast<std::size_t>(written);
    }
  }
  if (matches == 1) {
    // The single match was written to detail like any other; kReady leaves no message behind.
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

namespace {

// The token flags that have a name, in the order pkcs11-tool writes them.
struct FlagName {
  CK_FLAGS flag;
  const char* name;
};
constexpr FlagName kTokenFlagNames[] = {
    {CKF_LOGIN_REQUIRED, "login required"},
    {CKF_PROTECTED_AUTHENTICATION_PATH, "PIN pad present"},
    {CKF_RNG, "rng"},
    {CKF_SO_PIN_COUNT_LOW, "SO PIN count low"},
    {CKF_SO_PIN_FINAL_TRY, "final SO PIN try"},
    {CKF_SO_PIN_LOCKED, "SO PIN locked"},
    {CKF_SO_PIN_TO_BE_CHANGED, "SO PIN to be changed"},
    {CKF_TOKEN_INITIALIZED, "token initialized"},
    {CKF_USER_PIN_COUNT_LOW, "user PIN count low"},
    {CKF_USER_PIN_FINAL_TRY, "final user PIN try"},
    {CKF_USER_PIN_INITIALIZED, "PIN initialized"},
    {CKF_USER_PIN_LOCKED, "user PIN locked"},
    {CKF_USER_PIN_TO_BE_CHANGED, "user PIN to be changed"},
    {CKF_WRITE_PROTECTED, "readonly"},
};

}  // namespace

// Writes the names of the set flags, separated by ", ". Flags with only CKF_LOGIN_REQUIRED and
// CKF_TOKEN_INITIALIZED set give "login required, token initialized"; no flags give an empty text.
void token_flag_names(unsigned long flags, char* text, std::size_t size) {
  if (size == 0) return;
  text[0] = '\0';
  std::size_t used = 0;
  // append adds one name after the separator; snprintf cuts what does not fit.
  const auto append = [&](const char* name) {
    // After a cut, used has reached size or gone past it, and size - used would wrap to a huge
    // number.
    if (used >= size) return;
    const int n = std::snprintf(text + used, size - used, "%s%s", used == 0 ? "" : ", ", name);
    if (n > 0) used += static_cast<std::size_t>(n);
  };
  CK_FLAGS named = 0;
  for (const FlagName& f : kTokenFlagNames) {
    named |= f.flag;
    if ((flags & f.flag) != 0) append(f.name);
  }
  // named has gathered every bit of the table, set or not, so the bits left over are those without
  // a name. They are shown as one number rather than dropped.
  if ((flags & ~named) != 0) {
    char other[32];
    std::snprintf(other, sizeof other, "other flags=0x%lx", flags & ~named);
    append(other);
  }
}

// Needs only a loaded module, not a chosen token. Tokens beyond capacity are left out while the
// result stays true. After false, count may cover views already filled before the slot that
// failed.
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
    view.initialised = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
    view.user_pin_initialised = (info.flags & CKF_USER_PIN_INITIALIZED) != 0;
    view.pin = pin_state_of(info.flags);
  }
  return true;
}

// Lists the private keys first, then the public ones, in a read-only session of its own and
// without a login. By the standard, private objects are visible only while the user is logged in
// to that token, so their absence here does not prove that there are none.
bool token_object_views(unsigned long slot, TokenObjectView* views, std::size_t capacity, std::size_t& count) {
  count = 0;
  if (g_functions == nullptr) return false;
  CK_SESSION_HANDLE session = 0;
  if (g_functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) return false;
  bool ok = true;
  for (const CK_OBJECT_CLASS wanted : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
    CK_OBJECT_CLASS object_class = wanted;
    // The attribute holds a pointer to object_class, a non-const copy of the loop's value that has
    // to live until the search has begun.
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &object_class, sizeof object_class}};
    if (g_functions->C_FindObjectsInit(session, search, 1) != CKR_OK) {
      ok = false;
      break;
    }
    CK_OBJECT_HANDLE found[64];
    CK_ULONG found_count = 0;
    const CK_RV rv = answer_fits(g_functions->C_FindObjects(session, found, sizeof found / sizeof found[0], &found_count),
                                 found_count, sizeof found / sizeof found[0]);
    // Runs before the result is looked at: a search left active would have the next
    // C_FindObjectsInit in this session refused with CKR_OPERATION_ACTIVE.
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
      // Holds the length the module gave, even when the copy below is cut to the view's own field.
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

// May be called at any time and more than once; load_token_module calls it before every load.
// TokenSession calls go through g_functions without testing it, so open sessions have to be closed
// first.
void close_token() {
  if (g_functions != nullptr) g_functions->C_Finalize(nullptr);
  g_functions = nullptr;
  g_ready = false;
  // Unloaded after C_Finalize, the last call the standard allows into it.
  if (g_library != nullptr) dlclose(g_library);
  g_library = nullptr;
}

// Remembers the failed call for report and always returns false, so that callers can end with
// "return fail(...)". The name is kept as a pointer and must outlive the session object, as string
// literals do. A later success does not clear it.
bool TokenSession::fail(const char* function, unsigned long rv) {
  function_ = function;
  rv_ = rv;
  return false;
}

void TokenSession::report(OutStream& out) const {
  out_printf(out, "\n>>>> %s failed: %s", function_, token_rv_name(rv_));
}

bool TokenSession::open() { return open_on(g_slot); }

// Without a chosen token this fails before any call to the module, with a code of the same
// meaning, so that report works as usual.
bool TokenSession::open_on(unsigned long slot) {
  if (!g_ready) return fail("C_OpenSession", CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_SESSION_HANDLE handle = 0;
  // The standard requires CKF_SERIAL_SESSION on every open. CKF_RW_SESSION is needed to create or
  // destroy token objects, to change a PIN and to log in as security officer.
  const CK_RV rv = g_functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) return fail("C_OpenSession", rv);
  session_ = handle;
  slot_ = slot;
  open_ = true;
  return true;
}

// Logs in the security officer, not the user. The module's code is returned so that pin_verdict
// can tell a wrong PIN from another failure; for the latter, report has the call's name too.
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

// The flag is dropped whatever C_Logout answers, so close does not log out a second time. By the
// standard, login state belongs to the program and the token, so a logout holds for its other
// sessions on that token as well.
void TokenSession::logout() {
  if (logged_in_) g_functions->C_Logout(session_);
  logged_in_ = false;
}

// By the standard C_SetPIN changes the PIN of whoever is logged in, and the user's PIN when nobody
// is. The lengths are passed on, so neither PIN needs a terminator.
bool TokenSession::set_pin(const char* old_pin, std::size_t old_length, const char* new_pin, std::size_t new_length) {
  const CK_RV rv = g_functions->C_SetPIN(session_, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(old_pin)),
                                         old_length, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(new_pin)),
                                         new_length);
  return rv == CKR_OK || fail("C_SetPIN", rv);
}

bool TokenSession::holds_objects(bool& any) {
  any = false;
  // An empty template matches every object this session may see; private ones count only after a
  // user login.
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

// serial is compared with the form copy_padded gives, so it must come from there, as token_serial
// and the views do: without blanks at the end and with '?' for unprintable bytes. The first match
// wins, and slot is left alone when nothing matches.
bool find_token_by_serial(const char* serial, unsigned long& slot) {
  if (!g_ready) return false;
  CK_SLOT_ID slots[64];
  CK_ULONG count = sizeof slots / sizeof slots[0];
  if (answer_fits(g_functions->C_GetSlotList(CK_TRUE, slots, &count), count, sizeof slots / sizeof slots[0]) != CKR_OK)
    return false;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info{};
    // A slot that cannot be read is passed over, unlike in open_token: it only means that the
    // token sought is not found there.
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

// Does nothing when the session is not open, so it may be called twice. The logout comes first
// because it needs a valid session handle.
void TokenSession::close() {
  if (!open_) return;
  if (logged_in_) g_functions->C_Logout(session_);
  g_functions->C_CloseSession(session_);
  logged_in_ = false;
  open_ = false;
}

// True means that the search worked, not that a key was found: handle is 0 when there is none.
// With several matches it is the first the module gave; count_keys tells them apart.
bool TokenSession::find_key(bool private_key, const TokenKeyId& id, unsigned long& handle) {
  std::size_t count = 0;
  return count_keys(private_key, id, handle, count);
}

// Class and identifier must both match. The count stops at kMaxCounted, so reaching that value
// means "at least as many". On failure handle and count are both 0.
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

// Searches by identifier alone, so both halves of a key pair, and any other object with the same
// CKA_ID, are found. Matches beyond capacity are not reported.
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
  // CKA_TOKEN makes the key outlast the session, and CKA_PRIVATE false lets the public half be
  // found without a login. It may only verify, neither encrypt nor wrap.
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
  // Sensitive and not extractable: the private exponent cannot be read out in clear or wrapped for
  // export. Signing is its only permitted use. It carries the same identifier and label as the
  // public half, by which the two are found together.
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
  // Set only on success, so the caller's handles keep their values after a failure.
  public_key = pub;
  private_key = priv;
  return true;
}

// The modulus comes as a big-endian number. length is set only on success; a key without this
// attribute, or an array too small for it, is reported as a failure.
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

// CKM_RSA_X_509 is the bare RSA operation: the module adds no padding and no hash, so block must
// already be the complete padded block, as long as the modulus. signature needs room for length
// bytes.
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
  // A raw RSA signature is as long as the modulus. Another length means that block did not have
  // the key's size, so it counts as a failure although the module said CKR_OK.
  if (signature_length != length) return fail("C_Sign", CKR_SIGNATURE_LEN_RANGE);
  return true;
}

bool TokenSession::destroy(unsigned long object) {
  const CK_RV rv = g_functions->C_DestroyObject(session_, object);
  return rv == CKR_OK || fail("C_DestroyObject", rv);
}

// Asks the module anew at each call, for the slot the session was opened on, which with open_on
// need not be the chosen token's. On failure state is reset, so the result must be checked before
// its flags are believed.
bool read_pin_state(const TokenSession& session, PinState& state) {
  state = PinState{};
  CK_TOKEN_INFO info{};
  if (!g_ready || g_functions->C_GetTokenInfo(session.slot(), &info) != CKR_OK) return false;
  state = pin_state_of(info.flags);
  return true;
}

// Meant to run before a login, and itself uses up no try. An unreadable state gives the caller's
// failure_code and a locked PIN gives kCaKeyInvalid; the two warnings do not stop the login.
ResultCode check_pin_state(OutStream& out, const TokenSession& session, ResultCode failure_code) {
  // The operator hears of the tries left before the login, not after the lockout.
  PinState state;
  if (!read_pin_state(session, state)) {
    out_printf(out, "\n>>>> C_GetTokenInfo failed: the token's PIN state is unknown");
    return failure_code;
  }
  if (state.locked) {
    out_printf(out, "\n>>>> The token's user PIN is locked");
    return ResultCode::kCaKeyInvalid;
  }
  if (state.count_low) out_printf(out, "\n>>>> WARNING: token PIN count low: a wrong user PIN was given since the last login");
  if (state.final_try) out_printf(out, "\n>>>> WARNING: token PIN final try: one more wrong user PIN locks the token");
  return ResultCode::kSuccess;
}

// Sorts the code that login or login_so returned. A PIN of a wrong length counts as refused, like
// a wrong one. A locked or expired PIN is kFailed, because entering another PIN would not help.
PinVerdict pin_verdict(unsigned long rv) {
  if (rv == CKR_OK) return PinVerdict::kTaken;
  if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE) return PinVerdict::kRefused;
  return PinVerdict::kFailed;
}
