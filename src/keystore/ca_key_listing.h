// The CA key listing and the CA public key export file. Both read cak.bin
// from start to end, touch only public fields and never change the store.
// Each is the work itself, done from plain arguments into the stream or the
// path it is given; the dialogue around it is an operation's.
#pragma once
#include "base/out_stream.h"
#include "base/out_stream.h"
#include "base/outcome.h"
#include "storage/store_file.h"

// list_ca_keys_to writes the listing to out: its three header lines, then
// one row per in-use key of cak.bin in file order, and under the row of a
// key whose CAPK checksum is wrong the line "---> Checksum error!!!" (such a
// key is listed all the same). Before the row of every 16th record of the
// file, records not in use counting too, it has the pager wait, whose
// pause takes the place of that row's line end; a null pager lists without
// pauses.
// kSuccess; kKeyNotFound no store, nothing written; kCaStoreDamaged the
// store cannot be read (nothing written) or ends inside a record (after the
// rows before it). count: the rows written.
Outcome list_ca_keys_to(OutStream& out, Pager* pager);

// export_ca_public_keys_to writes the public key block (RID, index, modulus,
// exponent, CAPK checksum) of every in-use key whose CAPK checksum is right,
// in file order, to a new file at path, and one line per in-use key to
// progress when there is one: "\nCAPK #xx ---> " and "OK", or "Checksum
// error!!!" for a key left out. kSuccess; kFileExists the name is taken,
// nothing written; kWriteFailed the file cannot be created, or did not
// reach the disk whole and is removed; kKeyNotFound no store, and
// kCaStoreDamaged a store that cannot be read or ends inside a record: the
// file stays then, with the blocks of the keys before the damage. count:
// the keys in the file; files: the file with the SHA-256 of its bytes,
// whenever it stays whole.
Outcome export_ca_public_keys_to(const char* path, OutStream* progress = nullptr);
