#pragma once
// SHA-256 of messages given in pieces, several at a time where a caller has several. On a processor
// with the SHA extensions (x86-64), the digests are computed here: one message's rounds wait on
// each other, so messages computed side by side take much less time than one after the other.
// Elsewhere each message goes to OpenSSL's SHA-256 on its own. Either way the digest is the
// standard SHA-256.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_md_ctx_st;

namespace brc {

class Sha256 {
public:
    // A digest of nothing yet.
    Sha256();
    // The digest as it stands, to go on apart from this one.
    Sha256(const Sha256& other);
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    // False when OpenSSL could not start or copy the digest (never when it is computed here).
    bool isValid() const;

    // Adds the next bytes of the message.
    void add(const char* bytes, size_t length);

    // Adds `a` to `first` and `b` to `second`, the two computed side by side where they can be.
    // `first` and `second` are two different digests.
    static void addBoth(Sha256& first, const char* a, size_t aLength, Sha256& second, const char* b,
                        size_t bLength);

    // The most digests computed side by side. With 64 KiB each on an EPYC: 1.55 GB/s alone, 2.3
    // two at a time, 2.6 three at a time, and a fourth added little more.
    static constexpr int mostSideBySide = 3;

    // Adds `bytes[i]` to `digests[i]` for each of `count` different digests, at most
    // mostSideBySide, computed side by side where they can be.
    static void addSideBySide(Sha256* const* digests, const char* const* bytes, const size_t* lengths,
                              int count);

    // The digest of the whole message in 64 lowercase hexadecimal digits; empty when it is not
    // valid. Nothing may be added after.
    QString finish();

    // Whether digests are computed here on this processor. Tests turn it off to check OpenSSL's
    // way too; it may change only while no digest exists.
    static bool computedHere();
    static void setComputedHere(bool here);

private:
    // Adds the first bytes to the block held, until it is full and compressed or the bytes run out;
    // moves `bytes` past them.
    void fillBlock(const char*& bytes, size_t& length);
    // Compresses the whole blocks of bytes that start at a block's start and holds the rest.
    void addBlocksAndRest(const char* bytes, size_t length);

    struct OpenSslDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    // Computed here: the chaining state, the bytes of a block not yet full, and the message length.
    std::array<std::uint32_t, 8> m_state{};
    std::array<unsigned char, 64> m_block{};
    size_t m_held = 0;
    std::uint64_t m_length = 0;
    // Otherwise: OpenSSL's digest.
    std::unique_ptr<evp_md_ctx_st, OpenSslDeleter> m_openSsl;
    bool m_valid = true;
};

} // namespace brc
