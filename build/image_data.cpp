// The descriptor of the prebuilt launcher image, and the names the launcher's
// core reads its data through. Linked into the prebuilt image only: the tests
// give the core their own texts and payloads.
#include "build/image_data.h"
#include "common/build_texts.h"
#include "payload/payload_format.h"

#include <stddef.h> // offsetof

static_assert(offsetof(image_data_descriptor, payload) == image_data_payload_field, "layout");
static_assert(offsetof(image_data_descriptor, payload_size) == image_data_payload_size_field,
              "layout");
static_assert(offsetof(image_data_descriptor, texts) == image_data_first_text_field, "layout");
static_assert(sizeof(image_data_descriptor) == image_data_descriptor_size, "layout");

// Until the packer fills it in: no payload, so a run of the bare image ends with
// the header message; empty texts.
static const unsigned char no_payload[1] = {0};

static const image_data_descriptor descriptor = {
    "onefile:image:5", no_payload, 0, {L"", L"", L"", L"", L"", L"", L"", L""}};

// Declared extern "C" in the headers.
extern "C" {
const unsigned char *const &onefile_payload = descriptor.payload;
const uint64_t &onefile_payload_size = descriptor.payload_size;
const wchar_t *const &onefile_company_text = descriptor.texts[0];
const wchar_t *const &onefile_product_text = descriptor.texts[1];
const wchar_t *const &onefile_file_version_text = descriptor.texts[2];
const wchar_t *const &onefile_product_version_text = descriptor.texts[3];
const wchar_t *const &onefile_target_spec_text = descriptor.texts[4];
const wchar_t *const &onefile_cache_key_text = descriptor.texts[5];
const wchar_t *const &onefile_display_text = descriptor.texts[6];
}
