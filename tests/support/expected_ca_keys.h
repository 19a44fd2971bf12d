// What the CA key listing and the CA public key export file show for the
// fixture key build_ca_key_record(CaKeySpec{}, test_key_512_e3()) under the
// RID A000000999: index 92, 512 bits, 12/2030, exponent 3, one custodian.
// Checksum bytes computed outside the program when the tests were written.
#pragma once
#include <string>

// fixture_key_row is the key's listing row with the index the record shows
// (a record whose index was changed after its checksum was taken lists
// under that index).
inline std::string fixture_key_row(const std::string& index) {
  return index + "     512   12/2030     3         1      CDDDCEECEE18CAFBE6464DCC3E7305CE...";
}

// kFixtureKeyExport is the key's block of the export file, with LF line
// ends (the file holds CR LF: see crlf in support/screens.h).
inline const std::string kFixtureKeyExport =
    "-------------------------------------------------------------\n"
    "\n"
    "Size = 512 bits / Expiration = 12/2030\n"
    "\n"
    "RID ......... A0 00 00 09 99\n"
    "\n"
    "Index ....... 92\n"
    "\n"
    "Modulus ..... CD DD CE EC EE 18 CA FB E6 46 4D CC 3E 73 05 CE\n"
    "              6B C1 E0 F1 EA 3C D7 A0 5C 01 A4 29 33 17 3E C8\n"
    "              1B 70 B8 5F F0 DC 8A 2E A3 E7 8C 6E DE 3D 5E CF\n"
    "              BC 4D 1A 9F 7D 40 D0 CC AC BA C4 2C 6E 67 1D 65\n"
    "\n"
    "Exponent .... 03\n"
    "\n"
    "CheckSum .... 71 CB 04 F5 A3 1F C0 17 41 10 32 4E DE 98 80 B2\n"
    "              EF D4 41 CE\n"
    "\n";
