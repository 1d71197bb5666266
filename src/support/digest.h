// Message digests (MD5 and the SHA family) computed by OpenSSL's libcrypto,
// and their hexadecimal text: the checksums an image's lists and tags hold.
#ifndef QUORVEL_DIGEST_H
#define QUORVEL_DIGEST_H

#include "support/common.h"

// The kinds of digest a checksum list or a checksum tag may hold.
enum class DigestKind : uint8_t { MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };
const size_t DIGEST_KINDS = 6;
// The longest digest in bytes (SHA-512's).
const size_t LONGEST_DIGEST = 64;

// Loads the library the digests come from; raises a Failure when it cannot.
// REQUIRES: called, on one thread, before the first Digest is made.
void loadDigests();

// The digest's length in bytes, and its name as messages show it ("SHA256").
size_t digestLength(DigestKind kind);
const char* digestName(DigestKind kind);
// Reads 2 * n hexadecimal digits (either case) into n bytes; false when one
// of them is not a hexadecimal digit.
bool parseHex(const char* text, size_t n, uint8_t* bytes);

// One running digest. A copy goes on from where the original stands.
class Digest {
public:
    explicit Digest(DigestKind kind);
    Digest(const Digest& other);
    Digest& operator=(const Digest&) = delete;
    ~Digest();

    DigestKind kind() const { return _kind; }
    void update(const void* data, size_t n);
    // Writes the digest of everything given so far (digestLength(kind)
    // bytes) to `out`; the running digest is left as it was.
    void result(uint8_t* out) const;

private:
    DigestKind _kind;
    void* _context;  // an EVP_MD_CTX
};

#endif
