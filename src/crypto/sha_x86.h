// Whether the x86 SHA extensions can run here. SHA-1's and SHA-256's
// compressions on them are compiled for those instructions alone (a target
// attribute), so the rest of the program keeps its flags and runs anywhere;
// both are called only where sha_x86_available says so.
#pragma once

// sha_x86_available asks cpuid once for SHA (leaf 7, EBX bit 29), SSSE3
// and SSE4.1; false on every other processor family.
bool sha_x86_available();

// The target attribute of the code that uses them.
#define SIGIL_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))
