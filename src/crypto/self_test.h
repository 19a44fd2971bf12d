// Power-on known-answer tests of the cryptographic services.
#pragma once

// crypto_self_test runs the SHA-1, AES-128-CBC and rsa_raw known-answer
// tests. Returns nullptr when all pass, else the name of the first that failed.
const char* crypto_self_test();
