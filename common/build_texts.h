// The texts fixed when a launcher is built; the same settings fill its version
// resource. The launcher image points them at its data (build/image_data.cpp);
// the test build gives its own.
#pragma once

extern "C" const wchar_t *const &onefile_company_text;
extern "C" const wchar_t *const &onefile_product_text;
extern "C" const wchar_t *const &onefile_file_version_text;
extern "C" const wchar_t *const &onefile_product_version_text;
// The target directory's path spec chosen at pack time; empty for the built-in one.
extern "C" const wchar_t *const &onefile_target_spec_text;
// Set when the launcher keeps its unpacked files between runs: 32 hexadecimal
// digits that name this payload; empty otherwise.
extern "C" const wchar_t *const &onefile_cache_key_text;
// What a run shows, as words apart by spaces: "no-progress" keeps a long start's
// progress hidden. Empty: everything shown.
extern "C" const wchar_t *const &onefile_display_text;
