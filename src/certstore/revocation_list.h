// The revocation list for terminal makers and acquirers: a CR LF text file
// laid out like the CA public key export, one block per revoked certificate
// of revoked.bin (RID, CA key index, serial number, date, reason) and a
// trailer with the number of entries and a SHA-1 over their 9-byte forms, by
// which a receiver checks a transcription. Changes nothing.
#pragma once
#include "base/out_stream.h"
#include "base/outcome.h"

// export_revocation_list_to reads revoked.bin whole, then writes the list
// to a new file at path: kSuccess (no store: a list of no entries);
// kRevocationStoreDamaged revoked.bin cannot be read whole and sound, no
// file made; kFileExists the name is taken, nothing written; kWriteFailed
// the file cannot be created, or did not reach the disk whole and is
// removed. count: the entries; files: the file with the SHA-256 of its bytes.
Outcome export_revocation_list_to(const char* path);

