// File-name helpers: existence and extension.
#pragma once

// file_exists is 1 when the name can be opened for reading, else 0.
int file_exists(const char* name);
// file_extension stores the upper-case text after the name's last dot, or
// the empty text when a path or wildcard character comes first from the end.
// ext must be as long as name.
void file_extension(const char* name, char* ext);
