// Digests through libcrypto's EVP interface.
#include "digest.h"

#include <openssl/evp.h>

namespace {
const EVP_MD* algorithmOf(DigestKind kind) {
    switch (kind) {
    case DigestKind::MD5: return EVP_md5();
    case DigestKind::SHA1: return EVP_sha1();
    case DigestKind::SHA224: return EVP_sha224();
    case DigestKind::SHA256: return EVP_sha256();
    case DigestKind::SHA384: return EVP_sha384();
    case DigestKind::SHA512: return EVP_sha512();
    }
    return EVP_md5();
}

// A context that cannot be made leaves nothing to compute with.
EVP_MD_CTX* newContext() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        throw Failure("Not enough memory for a checksum");
    return context;
}

// Takes either letter case; -1 lies outside the digits' range of 0 to 15, so a caller can test for
// it by sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

size_t digestLength(DigestKind kind) {
    // In bytes, indexed by the enumerator's value: the order here and in digestName must follow
    // DigestKind's.
    static const size_t lengths[DIGEST_KINDS] = {16, 20, 28, 32, 48, 64};
    return lengths[size_t(kind)];
}

const char* digestName(DigestKind kind) {
    static const char* const names[DIGEST_KINDS] = {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
    return names[size_t(kind)];
}

// Needs 2 * n characters in `text` and room for n in `bytes`. On a bad digit the bytes before it
// have already been written.
bool parseHex(const char* text, size_t n, uint8_t* bytes) {
    for (size_t i = 0; i < n; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For "3f", high is 3 and low is 15, which gives 48 | 15 = 63.
        bytes[i] = uint8_t(high << 4 | low);
    }
    return true;
}

Digest::Digest(DigestKind kind) : _kind(kind), _context(newContext()) {
    if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(_context), algorithmOf(kind), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context has to be freed here.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_context));
        throw Failure("The checksum library cannot compute a checksum");
    }
}

Digest::Digest(const Digest& other) : _kind(other._kind), _context(newContext()) {
    // The copy carries the algorithm and the data hashed so far, so it needs no EVP_DigestInit_ex.
    if (EVP_MD_CTX_copy_ex(static_cast<EVP_MD_CTX*>(_context), static_cast<const EVP_MD_CTX*>(other._context)) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_context));
        throw Failure("The checksum library cannot compute a checksum");
    }
}

Digest::~Digest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_context)); }

void Digest::update(const void* data, size_t n) {
    if (n > 0)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(_context), data, n);
}

// Finalising ends a context's use for more data, so it is done on a copy: update() and result()
// can still be called afterwards. `out` needs room for digestLength() bytes of this kind, and
// making the copy can throw Failure.
void Digest::result(uint8_t* out) const {
    Digest copy(*this);
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(copy._context), out, &length);
}
