/* A PKCS#11 module for the tests: SoftHSM's own, passed through, except
 * where the environment variable SIGIL_P11_FAULTS (a comma-separated list)
 * asks it to misbehave as a faulty or hostile token would:
 *   ignore_exponent  C_GenerateKeyPair makes the pair with 65537 whatever
 *                    CKA_PUBLIC_EXPONENT asked
 *   wrong_modulus    every CKA_MODULUS read back has its last byte changed
 *   duplicate_id     a search that finds one object reports it twice
 *   count_low, final_try, locked
 *                    C_GetTokenInfo sets CKF_USER_PIN_COUNT_LOW,
 *                    CKF_USER_PIN_FINAL_TRY or CKF_USER_PIN_LOCKED
 *                    (SoftHSM never sets them itself)
 *   short_pins       C_GetTokenInfo says PINs are at most 15 characters
 *   protected_path   C_GetTokenInfo sets CKF_PROTECTED_AUTHENTICATION_PATH
 *   all_flags        C_GetTokenInfo sets every bit of the token's flags but
 *                    CKF_TOKEN_INITIALIZED, which stays the token's own
 *   no_tokens        C_GetSlotList finds no token in any slot
 *   find_fails       C_FindObjects fails with CKR_DEVICE_ERROR
 *   term_after_generate
 *                    the process gets SIGTERM right after the pair is made
 *   interrupt_after_generate, quit_after_generate
 *                    the same with SIGINT or SIGQUIT, as Ctrl-C or Ctrl-\
 *                    would send them
 * SoftHSM is loaded from SIGIL_P11_WRAPPED, else its Debian path. */
#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static CK_FUNCTION_LIST wrapped_list;
static CK_FUNCTION_LIST_PTR real;

static int fault(const char* name) {
  const char* faults = getenv("SIGIL_P11_FAULTS");
  size_t length = strlen(name);
  if (faults == NULL) return 0;
  for (const char* at = faults; (at = strstr(at, name)) != NULL; at += length) {
    int starts = at == faults || at[-1] == ',';
    int ends = at[length] == '\0' || at[length] == ',';
    if (starts && ends) return 1;
  }
  return 0;
}

static CK_RV wrapped_generate(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR public_template,
                              CK_ULONG public_count, CK_ATTRIBUTE_PTR private_template, CK_ULONG private_count,
                              CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key) {
  CK_BYTE f4[3] = {0x01, 0x00, 0x01};
  CK_ATTRIBUTE changed[32];
  if (fault("ignore_exponent") && public_count <= 32) {
    memcpy(changed, public_template, public_count * sizeof *changed);
    for (CK_ULONG i = 0; i < public_count; ++i) {
      if (changed[i].type == CKA_PUBLIC_EXPONENT) {
        changed[i].pValue = f4;
        changed[i].ulValueLen = sizeof f4;
      }
    }
    public_template = changed;
  }
  CK_RV rv = real->C_GenerateKeyPair(session, mechanism, public_template, public_count, private_template,
                                     private_count, public_key, private_key);
  if (rv == CKR_OK && fault("term_after_generate")) kill(getpid(), SIGTERM);
  if (rv == CKR_OK && fault("interrupt_after_generate")) kill(getpid(), SIGINT);
  if (rv == CKR_OK && fault("quit_after_generate")) kill(getpid(), SIGQUIT);
  return rv;
}

static CK_RV wrapped_get_attribute_value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                         CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
  CK_RV rv = real->C_GetAttributeValue(session, object, attributes, count);
  if (rv != CKR_OK || !fault("wrong_modulus")) return rv;
  for (CK_ULONG i = 0; i < count; ++i) {
    if (attributes[i].type == CKA_MODULUS && attributes[i].pValue != NULL && attributes[i].ulValueLen > 0 &&
        attributes[i].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      ((CK_BYTE_PTR)attributes[i].pValue)[attributes[i].ulValueLen - 1] ^= 0x02;
    }
  }
  return rv;
}

static CK_RV wrapped_find_objects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_count,
                                  CK_ULONG_PTR count) {
  if (fault("find_fails")) return CKR_DEVICE_ERROR;
  CK_RV rv = real->C_FindObjects(session, objects, max_count, count);
  if (rv == CKR_OK && fault("duplicate_id") && *count == 1 && max_count >= 2) {
    objects[1] = objects[0];
    *count = 2;
  }
  return rv;
}

static CK_RV wrapped_get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  CK_RV rv = real->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  if (fault("count_low")) info->flags |= CKF_USER_PIN_COUNT_LOW;
  if (fault("final_try")) info->flags |= CKF_USER_PIN_FINAL_TRY;
  if (fault("locked")) info->flags |= CKF_USER_PIN_LOCKED;
  if (fault("short_pins")) info->ulMaxPinLen = 15;
  if (fault("protected_path")) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  if (fault("all_flags")) info->flags |= 0xFFFFFFFFUL & ~(CK_FLAGS)CKF_TOKEN_INITIALIZED;
  return rv;
}

static CK_RV wrapped_get_slot_list(CK_BBOOL token_present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
  if (!token_present || !fault("no_tokens")) return real->C_GetSlotList(token_present, slots, count);
  if (count == NULL) return CKR_ARGUMENTS_BAD;
  *count = 0;
  return CKR_OK;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (list == NULL) return CKR_ARGUMENTS_BAD;
  if (real == NULL) {
    const char* path = getenv("SIGIL_P11_WRAPPED");
    void* library = dlopen(path != NULL ? path : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList get_list = (CK_C_GetFunctionList)dlsym(library, "C_GetFunctionList");
    if (get_list == NULL || get_list(&real) != CKR_OK || real == NULL) return CKR_GENERAL_ERROR;
    wrapped_list = *real;
    wrapped_list.C_GenerateKeyPair = wrapped_generate;
    wrapped_list.C_GetAttributeValue = wrapped_get_attribute_value;
    wrapped_list.C_FindObjects = wrapped_find_objects;
    wrapped_list.C_GetTokenInfo = wrapped_get_token_info;
    wrapped_list.C_GetSlotList = wrapped_get_slot_list;
  }
  *list = &wrapped_list;
  return CKR_OK;
}
