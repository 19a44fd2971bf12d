// File-name helpers: existence, extension, and the one way a named input
// file is read. Names come from the operator and may name anything (a FIFO,
// a device, a directory), so nothing here ever waits on what it finds.
#pragma once
#include <cstddef>
#include <cstdint>

// The fields where the operator types a file name take up to 255
// characters (a path as long as a file name may be on common file systems):
// a longer name is refused key by key, never cut to another file's name.
inline constexpr int kFileNameField = 256;

// file_exists is 1 when the name is taken by an entry of any kind (a file, a
// directory, a FIFO, a device, a symbolic link even when it leads nowhere),
// else 0. It looks at the entry without opening it, so no kind of entry can
// make it wait.
int file_exists(const char* name);
// file_extension stores the upper-case text after the name's last dot, or
// the empty text when a path or wildcard character comes first from the end.
// ext must be as long as name.
void file_extension(const char* name, char* ext);

// What became of reading a named input file.
enum class InputRead {
  kRead,        // the whole file is in the buffer
  kMissing,     // no such file (ENOENT)
  kCannotOpen,  // any other failure to open it
  kNotRegular,  // a FIFO, a device, a directory...: not read at all
  kTooLarge,    // more bytes than the buffer holds; the buffer holds the first ones
};

// read_input_file reads the named file into buffer, at most capacity bytes,
// and sets size to the count. The open never waits (O_NONBLOCK) and is not
// inherited (O_CLOEXEC); anything but a regular file is refused before a
// byte is read, so neither a FIFO nor a device can block or feed without
// end. A read error ends the bytes as the file's end does.
InputRead read_input_file(const char* name, std::uint8_t* buffer, std::size_t capacity, std::size_t& size);
