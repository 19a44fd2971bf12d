// Menu options 1 and 4: the CA key listing and the CA public key export file.
#pragma once
#include "base/outcome.h"

// list_ca_keys shows every in-use key: 0, 4 no store, 5 store ends inside a record.
Outcome list_ca_keys();
// export_ca_public_keys writes every in-use key with a right checksum to a
// new file: 0, 2, 4, 5, 7, 9.
Outcome export_ca_public_keys();
