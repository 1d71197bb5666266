// Digests through libcrypto's EVP interface. The library is loaded when a
// run first asks for digests: mapping it costs every run close to 2 MiB of
// memory, which only --verify needs.
#include "support/digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>

namespace {
// The functions of libcrypto that digests use, found once it is loaded.
struct Crypto {
    decltype(&EVP_MD_CTX_new) newContext;
    decltype(&EVP_MD_CTX_free) freeContext;
    decltype(&EVP_MD_CTX_copy_ex) copyContext;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
    decltype(&EVP_md5) algorithms[DIGEST_KINDS];
};

Crypto crypto;
bool cryptoLoaded = false;

template <typename F>
bool find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

bool loadCrypto() {
    void* library = dlopen(QUORVEL_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    const char* const algorithms[DIGEST_KINDS] = {"EVP_md5", "EVP_sha1", "EVP_sha224",
                                                  "EVP_sha256", "EVP_sha384", "EVP_sha512"};
    bool found = find(library, "EVP_MD_CTX_new", crypto.newContext) &&
                 find(library, "EVP_MD_CTX_free", crypto.freeContext) &&
                 find(library, "EVP_MD_CTX_copy_ex", crypto.copyContext) &&
                 find(library, "EVP_DigestInit_ex", crypto.init) && find(library, "EVP_DigestUpdate", crypto.update) &&
                 find(library, "EVP_DigestFinal_ex", crypto.final);
    for (size_t k = 0; k < DIGEST_KINDS && found; ++k)
        found = find(library, algorithms[k], crypto.algorithms[k]);
    return found;
}

const EVP_MD* algorithmOf(DigestKind kind) { return crypto.algorithms[size_t(kind)](); }

// A context that cannot be made leaves nothing to compute with.
EVP_MD_CTX* newContext() {
    EVP_MD_CTX* context = crypto.newContext();
    if (context == nullptr)
        throw Failure("Not enough memory for a checksum");
    return context;
}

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

void loadDigests() {
    if (cryptoLoaded)
        return;
    if (!loadCrypto())
        throw Failure("Checksums need OpenSSL's libcrypto, which cannot be loaded", QUORVEL_LIBCRYPTO, dlerror());
    cryptoLoaded = true;
}

size_t digestLength(DigestKind kind) {
    static const size_t lengths[DIGEST_KINDS] = {16, 20, 28, 32, 48, 64};
    return lengths[size_t(kind)];
}

const char* digestName(DigestKind kind) {
    static const char* const names[DIGEST_KINDS] = {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
    return names[size_t(kind)];
}

bool parseHex(const char* text, size_t n, uint8_t* bytes) {
    for (size_t i = 0; i < n; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// Loaded here too for callers that did not ask first; a run loads it before
// its threads start, which then find it loaded.
Digest::Digest(DigestKind kind) : _kind(kind), _context((loadDigests(), newContext())) {
    if (crypto.init(static_cast<EVP_MD_CTX*>(_context), algorithmOf(kind), nullptr) != 1) {
        crypto.freeContext(static_cast<EVP_MD_CTX*>(_context));
        throw Failure("The checksum library cannot compute a checksum");
    }
}

Digest::Digest(const Digest& other) : _kind(other._kind), _context(newContext()) {
    if (crypto.copyContext(static_cast<EVP_MD_CTX*>(_context), static_cast<const EVP_MD_CTX*>(other._context)) != 1) {
        crypto.freeContext(static_cast<EVP_MD_CTX*>(_context));
        throw Failure("The checksum library cannot compute a checksum");
    }
}

Digest::~Digest() { crypto.freeContext(static_cast<EVP_MD_CTX*>(_context)); }

void Digest::update(const void* data, size_t n) {
    if (n > 0)
        crypto.update(static_cast<EVP_MD_CTX*>(_context), data, n);
}

void Digest::result(uint8_t* out) const {
    Digest copy(*this);
    unsigned int length = 0;
    crypto.final(static_cast<EVP_MD_CTX*>(copy._context), out, &length);
}
