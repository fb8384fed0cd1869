/*
 * Computes SHA-256 through CNG. The constructor opens the provider and a hash object, add feeds
 * bytes in, and hex finishes the hash and spells it out in lowercase hex. If any call fails,
 * failed is set, after which add does nothing and hex returns empty.
 */
#include "packer/image/payload_digest.h"

#include <windows.h>

#include <bcrypt.h>

// A hash object of CNG's SHA-256 provider; a step that fails leaves failed set,
// and the digest then is empty.
struct sha256::state {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
};

sha256::sha256() : state_(new state) {
    state_->failed = !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
                         &state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
                     !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0,
                                                      nullptr, 0, 0));
}

sha256::~sha256() {
    // A handle is left null when its open failed, and such a handle is not released.
    if (state_->hash != nullptr) {
        BCryptDestroyHash(state_->hash);
    }
    if (state_->algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(state_->algorithm, 0);
    }
    delete state_;
}

void sha256::add(const void *data, size_t size) {
    PUCHAR bytes = static_cast<PUCHAR>(const_cast<void *>(data));
    // In pieces a ULONG can count.
    while (!state_->failed && size > 0) {
        // The piece is capped at 0x40000000. For example, 0x50000000 bytes go as 0x40000000 and
        // then 0x10000000.
        ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        state_->failed = !BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, piece, 0));
        bytes += piece;
        size -= piece;
    }
}

std::string sha256::hex() {
    UCHAR digest[32];
    if (state_->failed ||
        !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
        return "";
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, high nibble first, so 0xA7 gives "a7" and 32 bytes give 64
    // digits.
    for (UCHAR byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}
