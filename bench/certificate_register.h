// A large certif.bin for the store benchmarks, and the raw read that their
// lines are measured against.
#pragma once
#include <cstddef>
#include <cstdint>

// The reference read's block size, and the one StoreReader refills with.
inline constexpr std::size_t kRegisterBlock = 64 * 1024;

// RecordFiller completes one record (in use, serial number already set);
// context is the caller's.
using RecordFiller = void (*)(std::uint8_t* record, void* context);

// write_register fills certif.bin in the working directory with records
// in-use records of serial numbers 1 .. records, each completed by fill
// (when not null); false when the file cannot be written whole.
bool write_register(int records, RecordFiller fill, void* context);

// plain_read reads the whole certif.bin in 64 KiB blocks and returns the
// byte count (-1 when it cannot be opened).
long plain_read();
