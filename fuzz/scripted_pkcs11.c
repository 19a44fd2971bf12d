/* A PKCS#11 module for fuzzing the token code: no token behind it, every
 * answer is read from a script of bytes that the fuzz target hands over
 * with scripted_pkcs11_play. Return values, slot and object counts, token
 * information and every attribute's length and value come from the script,
 * so the module answers as a faulty or hostile one may: counts larger than
 * the caller's array, CKR_OK with a length larger than the buffer or
 * CK_UNAVAILABLE_INFORMATION, a signature of another length. It never
 * writes past a buffer the caller gave: that would be the module's fault,
 * not the caller's. Bytes the target remembers (scripted_pkcs11_remember:
 * a modulus, a serial number) can be played back, so that a run can get
 * past the checks that compare with them. An exhausted script answers
 * CKR_OK with zeros. */
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <string.h>

static const unsigned char* script;
static size_t script_size;
static size_t script_at;
static unsigned char remembered_modulus[512];
static size_t remembered_modulus_size;
static unsigned char remembered_serial[16];

void scripted_pkcs11_play(const unsigned char* data, size_t size) {
  script = data;
  script_size = size;
  script_at = 0;
}

void scripted_pkcs11_remember(const unsigned char* modulus, size_t modulus_size, const char* serial) {
  if (modulus_size > sizeof remembered_modulus) modulus_size = sizeof remembered_modulus;
  memcpy(remembered_modulus, modulus, modulus_size);
  remembered_modulus_size = modulus_size;
  memset(remembered_serial, ' ', sizeof remembered_serial);
  memcpy(remembered_serial, serial, strnlen(serial, sizeof remembered_serial));
}

static unsigned take(void) { return script_at < script_size ? script[script_at++] : 0; }

static unsigned long take_number(void) {
  unsigned long n = take();
  return n | (unsigned long)take() << 8;
}

static void take_bytes(void* out, size_t size) {
  unsigned char* bytes = out;
  for (size_t i = 0; i < size; ++i) bytes[i] = (unsigned char)take();
}

/* answer: mostly CKR_OK, else one of the failures a caller must handle. */
static CK_RV answer(void) {
  static const CK_RV failures[] = {CKR_GENERAL_ERROR,       CKR_DEVICE_ERROR,       CKR_PIN_INCORRECT,
                                   CKR_PIN_LEN_RANGE,       CKR_PIN_LOCKED,         CKR_BUFFER_TOO_SMALL,
                                   CKR_ARGUMENTS_BAD,       CKR_SESSION_HANDLE_INVALID, CKR_USER_ALREADY_LOGGED_IN,
                                   CKR_USER_NOT_LOGGED_IN,  CKR_OBJECT_HANDLE_INVALID, CKR_ATTRIBUTE_TYPE_INVALID,
                                   CKR_ATTRIBUTE_SENSITIVE, CKR_TOKEN_NOT_PRESENT,  CKR_FUNCTION_FAILED,
                                   CKR_CRYPTOKI_ALREADY_INITIALIZED};
  unsigned b = take();
  if (b < 0xF0) return CKR_OK;
  return failures[(b - 0xF0) % (sizeof failures / sizeof failures[0])];
}

static CK_RV plain(void) { return answer(); }

static CK_RV p_initialize(CK_VOID_PTR args) { (void)args; return plain(); }
static CK_RV p_finalize(CK_VOID_PTR reserved) { (void)reserved; return CKR_OK; }

/* count_into: the count a call reports, and how many it writes (never more than capacity). */
static CK_RV count_into(CK_ULONG* handles, CK_ULONG capacity, int ask_only, CK_ULONG* reported) {
  CK_RV rv = answer();
  unsigned b = take();
  CK_ULONG count = b & 0x80 ? take_number() : (b & 3);
  if (rv != CKR_OK) return rv;
  if (!ask_only) {
    for (CK_ULONG i = 0; i < count && i < capacity; ++i) handles[i] = 1 + take();
  }
  *reported = count;
  return CKR_OK;
}

static CK_RV p_get_slot_list(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
  (void)present;
  return count_into(slots, slots == NULL ? 0 : *count, slots == NULL, count);
}

/* The module's and a slot's information take nothing from the script, so
 * that scripts kept before the token code asked for them play as before:
 * blank texts, which a query without library-* or slot-* attributes matches. */
static CK_RV p_get_info(CK_INFO_PTR info) {
  memset(info, 0, sizeof *info);
  memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
  memset(info->libraryDescription, ' ', sizeof info->libraryDescription);
  return CKR_OK;
}

static CK_RV p_get_slot_info(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  (void)slot;
  memset(info, 0, sizeof *info);
  memset(info->slotDescription, ' ', sizeof info->slotDescription);
  memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
  return CKR_OK;
}

static CK_RV p_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  (void)slot;
  CK_RV rv = answer();
  if (rv != CKR_OK) return rv;
  take_bytes(info->label, sizeof info->label);
  take_bytes(info->manufacturerID, sizeof info->manufacturerID);
  take_bytes(info->model, sizeof info->model);
  if (take() & 1) memcpy(info->serialNumber, remembered_serial, sizeof info->serialNumber);
  else take_bytes(info->serialNumber, sizeof info->serialNumber);
  CK_ULONG flags = 0;
  take_bytes(&flags, 4);
  info->flags = flags;
  info->ulMinPinLen = take_number();
  info->ulMaxPinLen = take_number();
  return CKR_OK;
}

static CK_RV p_open_session(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                            CK_SESSION_HANDLE_PTR session) {
  (void)slot, (void)flags, (void)app, (void)notify;
  CK_RV rv = answer();
  *session = 1 + take();
  return rv;
}

static CK_RV p_close_session(CK_SESSION_HANDLE s) { (void)s; return plain(); }
static CK_RV p_login(CK_SESSION_HANDLE s, CK_USER_TYPE u, CK_UTF8CHAR_PTR pin, CK_ULONG n) {
  (void)s, (void)u, (void)pin, (void)n;
  return plain();
}
static CK_RV p_logout(CK_SESSION_HANDLE s) { (void)s; return plain(); }
static CK_RV p_set_pin(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR o, CK_ULONG on, CK_UTF8CHAR_PTR n, CK_ULONG nn) {
  (void)s, (void)o, (void)on, (void)n, (void)nn;
  return plain();
}
static CK_RV p_find_init(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  (void)s, (void)t, (void)n;
  return plain();
}
static CK_RV p_find(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count) {
  (void)s;
  return count_into(objects, max, 0, count);
}
static CK_RV p_find_final(CK_SESSION_HANDLE s) { (void)s; return plain(); }
static CK_RV p_destroy(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) { (void)s, (void)o; return plain(); }

static CK_RV p_generate(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pt, CK_ULONG pn,
                        CK_ATTRIBUTE_PTR qt, CK_ULONG qn, CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv) {
  (void)s, (void)m, (void)pt, (void)pn, (void)qt, (void)qn;
  CK_RV rv = answer();
  *pub = 1 + take();
  *priv = 1 + take();
  return rv;
}

/* Each attribute gets one of: the length asked for by the script, written
 * when it fits and CKR_BUFFER_TOO_SMALL when not (as the standard says);
 * CKR_OK with that length whether it fits or not (what is written is cut
 * to the buffer); CKR_OK with CK_UNAVAILABLE_INFORMATION; the remembered
 * modulus; or a failure. */
static CK_RV p_get_attribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  (void)s, (void)o;
  CK_RV result = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    unsigned mode = take() % 5;
    CK_ULONG length = take_number();
    CK_ULONG capacity = t[i].ulValueLen;
    unsigned char* out = t[i].pValue;
    if (mode == 3) {
      length = remembered_modulus_size;
      mode = 0;
      if (out != NULL && length <= capacity) {
        memcpy(out, remembered_modulus, length);
        t[i].ulValueLen = length;
        continue;
      }
    }
    switch (mode) {
      case 0:
        if (out == NULL) {
          t[i].ulValueLen = length;
        } else if (length > capacity) {
          t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
          result = CKR_BUFFER_TOO_SMALL;
        } else {
          take_bytes(out, length);
          t[i].ulValueLen = length;
        }
        break;
      case 1:
        if (out != NULL) take_bytes(out, length < capacity ? length : capacity);
        t[i].ulValueLen = length;
        break;
      case 2:
        t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        break;
      default: {
        CK_RV rv = answer();
        return rv == CKR_OK ? CKR_GENERAL_ERROR : rv;
      }
    }
  }
  return result;
}

static CK_RV p_sign_init(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
  (void)s, (void)m, (void)k;
  return plain();
}

/* The signature is the data itself (a block the public key cannot give
 * back), bytes of the script, or is reported longer or shorter than asked. */
static CK_RV p_sign(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature, CK_ULONG_PTR length) {
  (void)s;
  CK_RV rv = answer();
  if (rv != CKR_OK) return rv;
  unsigned mode = take();
  CK_ULONG capacity = *length;
  if (signature != NULL) {
    if (mode & 1) memcpy(signature, data, size < capacity ? size : capacity);
    else take_bytes(signature, size < capacity ? size : capacity);
  }
  *length = mode & 2 ? take_number() : size;
  return CKR_OK;
}

static CK_RV not_supported(void) { return CKR_FUNCTION_NOT_SUPPORTED; }

static CK_FUNCTION_LIST functions;

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  /* Every entry not played from the script says it is not supported. */
  CK_RV (**entry)(void) = (CK_RV (**)(void))&functions.C_Initialize;
  CK_RV (**end)(void) = (CK_RV (**)(void))(&functions.C_WaitForSlotEvent + 1);
  for (; entry < end; ++entry) *entry = not_supported;
  functions.version.major = 2;
  functions.version.minor = 40;
  functions.C_Initialize = p_initialize;
  functions.C_Finalize = p_finalize;
  functions.C_GetInfo = p_get_info;
  functions.C_GetSlotList = p_get_slot_list;
  functions.C_GetSlotInfo = p_get_slot_info;
  functions.C_GetTokenInfo = p_get_token_info;
  functions.C_OpenSession = p_open_session;
  functions.C_CloseSession = p_close_session;
  functions.C_Login = p_login;
  functions.C_Logout = p_logout;
  functions.C_SetPIN = p_set_pin;
  functions.C_FindObjectsInit = p_find_init;
  functions.C_FindObjects = p_find;
  functions.C_FindObjectsFinal = p_find_final;
  functions.C_DestroyObject = p_destroy;
  functions.C_GenerateKeyPair = p_generate;
  functions.C_GetAttributeValue = p_get_attribute;
  functions.C_SignInit = p_sign_init;
  functions.C_Sign = p_sign;
  *list = &functions;
  return CKR_OK;
}
