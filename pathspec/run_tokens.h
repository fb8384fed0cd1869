// Run-unique tokens: the PID, TIME, TIME_US and RANDOM texts of a target
// directory name, made once per run and published in the environment, so that
// every later expansion and every process that inherits it reads them back.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A RANDOM token: this many random bytes, written as this many characters.
enum : size_t { random_token_bytes = 8, random_token_length = 11 };

// The token of kind "PID", "TIME", "TIME_US" or "RANDOM" (compared without
// regard to ASCII case); made and stored when its variable is absent. A PID
// variable holding a non-digit ends the process with abort().
const wchar_t *get_run_unique_token(const wchar_t *kind);

// 8 bytes from the system's random source; when that fails, from xorshift32
// (13, 17, 5) seeded from the counter, the address of a local and the process id.
void fill_random_bytes(unsigned char out[random_token_bytes]);
// The generator itself from a seed (0 counts as 1); fill_random_bytes' last steps.
void generate_random_bytes(uint32_t seed, unsigned char out[random_token_bytes]);

// The 8 bytes as 11 characters of the URL-safe base64 alphabet, unpadded, and a NUL.
void encode_base64url(const unsigned char in[random_token_bytes],
                      wchar_t out[random_token_length + 1]);
