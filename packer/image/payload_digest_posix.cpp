/*
 * Computes SHA-256 through libmd. The constructor starts a context, add feeds bytes into it, and
 * hex ends it, returning the hex text, or empty when SHA256End fails.
 */
#include "packer/image/payload_digest.h"

#include <sha2.h> // libmd

struct sha256::state {
    SHA2_CTX context;
};

sha256::sha256() : state_(new state) {
    SHA256Init(&state_->context);
}

sha256::~sha256() {
    delete state_;
}

void sha256::add(const void *data, size_t size) {
    SHA256Update(&state_->context, static_cast<const uint8_t *>(data), size);
}

std::string sha256::hex() {
    char text[SHA256_DIGEST_STRING_LENGTH];
    return SHA256End(&state_->context, text) != nullptr ? text : "";
}
