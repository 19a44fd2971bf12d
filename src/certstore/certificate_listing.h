// The register of issued certificates: one line per in-use record of
// certif.bin, in file order, with a warning under every record whose seal
// does not match. Changes nothing.
#pragma once
#include "base/out_stream.h"
#include "base/out_stream.h"
#include "base/outcome.h"
#include "storage/store_file.h"

// list_certificates_to writes the register to out: its three header lines,
// then one line per in-use record, ending in " (revoked)" for a certificate
// that revoked.bin holds, and under a record whose seal is wrong
// the line "---> Checksum error!!!" (the listing goes on). Before the line
// of every 16th record of the file, records not in use counting too, it
// has the pager wait, whose pause takes the place of that line's end; a
// null pager lists without pauses. kSuccess, wrong seals or not;
// kCertificateNotFound no store, nothing written; kCertificateStoreDamaged
// the store cannot be read (nothing written) or ends inside a record (after
// the lines before it); kRevocationStoreDamaged revoked.bin cannot be read
// whole and sound, nothing written. count: the records listed.
Outcome list_certificates_to(OutStream& out, Pager* pager);
