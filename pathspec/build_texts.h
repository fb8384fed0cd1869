// The texts fixed when a launcher is built; the same settings fill its version
// resource. A build of the launcher defines them (the packer, or the test build).
#pragma once

extern "C" const wchar_t onefile_company_text[];
extern "C" const wchar_t onefile_product_text[];
extern "C" const wchar_t onefile_file_version_text[];
extern "C" const wchar_t onefile_product_version_text[];
