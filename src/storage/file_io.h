// The file operations every store, the journal and their readers share:
// opens that never wait on what they find, locks that a stop and continue
// only interrupt, whole reads at an offset, and cutting an append back.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "base/operator.h"

// open_nonblocking opens without blocking (on a FIFO or a device a plain
// open would wait for ever for the other side), never inherited, retried
// when a signal interrupts it; -1 with errno set on failure.
int open_nonblocking(const char* path, int flags, mode_t mode = 0);
// is_regular_file tells whether the open file is a regular file.
bool is_regular_file(int fd);
// lock_file waits for an flock lock on the file named name; a signal the
// program survives only interrupts the wait. A wait of more than a second
// says so to the waiting operator ("Waiting for another sigilmaker working
// on NAME..."), so that an operator never faces a silent screen while
// another instance holds the file.
bool lock_file(int fd, int operation, const char* name);
// set_waiting_operator names who is told of a long wait for a lock: the
// menu's operator for the whole run, none (nullptr) for a subcommand. Every
// store's reads and appends take their locks deep below the operations, so
// the one who waits is known to the process rather than passed down.
void set_waiting_operator(Operator* op);
// open_shared_locked opens the regular file path for reading and waits for its
// shared lock: the descriptor, or -1 (absent is true only when there is no
// such file, so that anything else there is never taken for an empty one).
int open_shared_locked(const char* path, bool& absent);
// read_fully_at reads exactly n bytes at offset at; false at a read error or
// when the file ends first.
bool read_fully_at(int fd, void* out, std::size_t n, off_t at);
// cut_back removes whatever an append wrote after start, durably.
void cut_back(int fd, off_t start);
// sync_directory makes a newly created file's directory entry durable too.
bool sync_directory(const char* path);
