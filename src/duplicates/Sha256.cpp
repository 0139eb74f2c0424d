/*
 * Computes SHA-256 over a message given in pieces, either with the processor's SHA instructions or
 * through OpenSSL. The constructor picks one way from a process-wide flag, and the digest keeps to
 * it: a set OpenSSL context marks that way, otherwise the chaining state, held bytes and length
 * live in the object. On the computed way, each piece first tops up the held block, then whole
 * blocks are compressed straight from the caller's bytes, and the rest is held for the next piece.
 * Several digests can share one compression call for as many whole blocks as all of them have.
 * Finishing pads the held block, so it comes last and only once.
 */
#include "Sha256.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <openssl/evp.h>

#if defined(__x86_64__)
#include <immintrin.h>
// Left undefined on other processors, where #if reads it as 0 and OpenSSL does all the work.
#define BRC_SHA_EXTENSIONS 1
#endif

namespace brc {

namespace {

constexpr size_t blockSize = 64;

constexpr std::array<std::uint32_t, 8> initialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Checks each instruction set named in the target attribute of compress, since running that
// function without one of them would stop the program with an illegal instruction.
bool hasShaExtensions()
{
#if BRC_SHA_EXTENSIONS
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

// A static inside the function is set up at first use, once even with several threads, so digests
// made during static initialization find it ready.
std::atomic<bool>& hereFlag()
{
    static std::atomic<bool> here{hasShaExtensions()};
    return here;
}

// SHA-256 as fetched once from OpenSSL's providers. Named by EVP_sha256() at each start, it is
// looked up anew under a lock of OpenSSL's that the scan's threads then wait on each other for.
const EVP_MD* openSslSha256()
{
    // Kept for the life of the process and shared by all digests. If the fetch fails, EVP_sha256()
    // stands in, at the cost of the lookup at each start.
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

#if BRC_SHA_EXTENSIONS

// The alignment is required: compress reads four constants at a time with an aligned load, which
// faults on other addresses.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Runs `blocks` blocks of each of `Lanes` messages through the compression function, the lanes'
// instructions interleaved round by round. The SHA instructions keep the state as the word pairs
// ABEF and CDGH; each step of four rounds takes four message words, the first sixteen from the
// block and the rest from the message schedule instructions.
template <int Lanes>
__attribute__((target("sha,sse4.1,ssse3"))) void compress(std::uint32_t* const (&states)[Lanes],
                                                          const char* const (&data)[Lanes], size_t blocks)
{
    // Reverses the bytes within each 32-bit word, because SHA-256 reads words big-endian: the
    // bytes 61 62 63 64 become 0x61626364.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i abef[Lanes];
    __m128i cdgh[Lanes];
    const char* next[Lanes];
    for (int lane = 0; lane < Lanes; ++lane) {
        // From low to high, a b c d becomes b a d c here, and e f g h becomes h g f e below.
        // Joining their halves then gives f e b a and h g d c, the order the round instruction
        // expects.
        const __m128i dcba =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[lane])), 0xB1);
        const __m128i efgh =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[lane] + 4)), 0x1B);
        abef[lane] = _mm_alignr_epi8(dcba, efgh, 8);
        cdgh[lane] = _mm_blend_epi16(efgh, dcba, 0xF0);
        next[lane] = data[lane];
    }
    for (; blocks > 0; --blocks) {
        __m128i abefBefore[Lanes];
        __m128i cdghBefore[Lanes];
        __m128i words[Lanes][4];
        for (int lane = 0; lane < Lanes; ++lane) {
            // The state before the block is added back after its 64 rounds, so it has to be kept
            // aside here.
            abefBefore[lane] = abef[lane];
            cdghBefore[lane] = cdgh[lane];
        }
#pragma GCC unroll 16
        for (int step = 0; step < 16; ++step) {
#pragma GCC unroll 4
            for (int lane = 0; lane < Lanes; ++lane) {
                // A ring of the last sixteen message words, four per entry. From step 4 on, entry
                // step & 3 holds the oldest four, which this step uses and then overwrites.
                __m128i* const w = words[lane];
                __m128i now;
                if (step < 4) {
                    now = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(next[lane] + 16 * step)), byteOrder);
                } else {
                    // Step 4 makes words 16 to 19: msg1 combines words 0 to 3 with 1 to 4, and the
                    // alignr picks words 9 to 12, the ones seven places back.
                    const __m128i partial =
                        _mm_add_epi32(_mm_sha256msg1_epu32(w[step & 3], w[(step + 1) & 3]),
                                      _mm_alignr_epi8(w[(step + 3) & 3], w[(step + 2) & 3], 4));
                    // Adds the part that depends on the words two places back. The upper two new
                    // words need the lower two, which the instruction works out itself.
                    now = _mm_sha256msg2_epu32(partial, w[(step + 3) & 3]);
                }
                w[step & 3] = now;
                __m128i input = _mm_add_epi32(
                    now, _mm_load_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * step)));
                // Does two rounds with the low two words of input and returns the new ABEF; the
                // old ABEF serves as the new CDGH. The variables thus swap roles here, and the
                // second call swaps them back, so the names are right again after four rounds.
                cdgh[lane] = _mm_sha256rnds2_epu32(cdgh[lane], abef[lane], input);
                input = _mm_shuffle_epi32(input, 0x0E);
                abef[lane] = _mm_sha256rnds2_epu32(abef[lane], cdgh[lane], input);
            }
        }
        for (int lane = 0; lane < Lanes; ++lane) {
            abef[lane] = _mm_add_epi32(abef[lane], abefBefore[lane]);
            cdgh[lane] = _mm_add_epi32(cdgh[lane], cdghBefore[lane]);
            next[lane] += blockSize;
        }
    }
    // Undoes the shuffles of the start, so that each state is stored as a to h again.
    for (int lane = 0; lane < Lanes; ++lane) {
        const __m128i feba = _mm_shuffle_epi32(abef[lane], 0x1B);
        const __m128i dchg = _mm_shuffle_epi32(cdgh[lane], 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(states[lane]), _mm_blend_epi16(feba, dchg, 0xF0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(states[lane] + 4), _mm_alignr_epi8(dchg, feba, 8));
    }
}

#endif

// Does nothing without the extensions; hasShaExtensions() is false there, so digests go to OpenSSL
// instead.
void compressOne(std::uint32_t* state, const char* data, size_t blocks)
{
#if BRC_SHA_EXTENSIONS
    std::uint32_t* const states[1] = {state};
    const char* const lanes[1] = {data};
    compress<1>(states, lanes, blocks);
#else
    (void)state;
    (void)data;
    (void)blocks;
#endif
}

// Compresses `blocks` blocks of each of `count` messages, side by side.
void compressSideBySide(std::uint32_t* const* states, const char* const* data, int count, size_t blocks)
{
#if BRC_SHA_EXTENSIONS
    // The number of lanes is a template argument, so each count needs its own call. Any count
    // other than 1 or 2 reads three entries; addSideBySide passes only 2 or 3.
    switch (count) {
    case 1: {
        std::uint32_t* const one[1] = {states[0]};
        const char* const bytes[1] = {data[0]};
        compress<1>(one, bytes, blocks);
        break;
    }
    case 2: {
        std::uint32_t* const two[2] = {states[0], states[1]};
        const char* const bytes[2] = {data[0], data[1]};
        compress<2>(two, bytes, blocks);
        break;
    }
    default: {
        std::uint32_t* const three[3] = {states[0], states[1], states[2]};
        const char* const bytes[3] = {data[0], data[1], data[2]};
        compress<3>(three, bytes, blocks);
        break;
    }
    }
#else
    (void)states;
    (void)data;
    (void)count;
    (void)blocks;
#endif
}

} // namespace

// Defined here so that the header needs only a forward declaration of OpenSSL's context.
void Sha256::OpenSslDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

bool Sha256::computedHere()
{
    // Relaxed order is enough, as the flag announces no other data.
    return hereFlag().load(std::memory_order_relaxed);
}

void Sha256::setComputedHere(bool here)
{
    // Asking for true on a processor without the extensions leaves the flag false.
    hereFlag().store(here && hasShaExtensions(), std::memory_order_relaxed);
}

Sha256::Sha256()
{
    if (computedHere()) {
        m_state = initialState;
        return;
    }
    m_openSsl.reset(EVP_MD_CTX_new());
    m_valid = m_openSsl && EVP_DigestInit_ex(m_openSsl.get(), openSslSha256(), nullptr) == 1;
}

Sha256::Sha256(const Sha256& other)
    : m_state(other.m_state), m_block(other.m_block), m_held(other.m_held), m_length(other.m_length),
      m_valid(other.m_valid)
{
    // Without a context, the members copied above are the whole state, including a failed start's
    // m_valid.
    if (!other.m_openSsl)
        return;
    m_openSsl.reset(EVP_MD_CTX_new());
    m_valid = m_valid && m_openSsl && EVP_MD_CTX_copy_ex(m_openSsl.get(), other.m_openSsl.get()) == 1;
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

bool Sha256::isValid() const
{
    return m_valid;
}

void Sha256::add(const char* bytes, size_t length)
{
    // A digest whose OpenSSL context could not be made has no state to go on with, in neither way.
    if (!m_valid)
        return;
    if (m_openSsl) {
        if (length > 0)
            m_valid = EVP_DigestUpdate(m_openSsl.get(), bytes, length) == 1;
        return;
    }
    // Counted first, because fillBlock lowers length by what it takes. With 60 bytes held, a piece
    // of 100 gives 4 to the block, then one whole block is compressed and 32 bytes are held.
    m_length += length;
    fillBlock(bytes, length);
    addBlocksAndRest(bytes, length);
}

void Sha256::addBoth(Sha256& first, const char* a, size_t aLength, Sha256& second, const char* b,
                     size_t bLength)
{
    Sha256* const digests[2] = {&first, &second};
    const char* const bytes[2] = {a, b};
    const size_t lengths[2] = {aLength, bLength};
    addSideBySide(digests, bytes, lengths, 2);
}

void Sha256::addSideBySide(Sha256* const* digests, const char* const* bytes, const size_t* lengths, int count)
{
    count = std::clamp(count, 0, mostSideBySide);
    // A single digest that uses OpenSSL or is not valid sends them all through add() one by one,
    // as the shared call works only on states kept here.
    bool openSsl = false;
    for (int i = 0; i < count; ++i)
        openSsl = openSsl || digests[i]->m_openSsl || !digests[i]->m_valid;
    if (openSsl || count < 2) {
        for (int i = 0; i < count; ++i)
            digests[i]->add(bytes[i], lengths[i]);
        return;
    }
    const char* at[mostSideBySide];
    size_t left[mostSideBySide];
    std::uint32_t* states[mostSideBySide];
    size_t together = SIZE_MAX;
    for (int i = 0; i < count; ++i) {
        at[i] = bytes[i];
        left[i] = lengths[i];
        states[i] = digests[i]->m_state.data();
        digests[i]->m_length += left[i];
        digests[i]->fillBlock(at[i], left[i]);
        // The shortest message sets the shared run: with 200 and 130 bytes left, two blocks go
        // side by side, then the first compresses one more and holds 8 bytes while the second
        // holds 2.
        together = std::min(together, left[i] / blockSize);
    }
    // All now stand at a block's start, or have nothing more to add.
    if (together > 0) {
        compressSideBySide(states, at, count, together);
        for (int i = 0; i < count; ++i) {
            at[i] += together * blockSize;
            left[i] -= together * blockSize;
        }
    }
    for (int i = 0; i < count; ++i)
        digests[i]->addBlocksAndRest(at[i], left[i]);
}

void Sha256::fillBlock(const char*& bytes, size_t& length)
{
    // With nothing held, whole blocks can be compressed from the caller's bytes without a copy.
    if (m_held == 0)
        return;
    const size_t taken = std::min(blockSize - m_held, length);
    std::memcpy(m_block.data() + m_held, bytes, taken);
    m_held += taken;
    bytes += taken;
    length -= taken;
    // A full block is compressed at once, so m_held stays below 64 between calls; finish() counts
    // on that room for its first padding byte.
    if (m_held == blockSize) {
        compressOne(m_state.data(), reinterpret_cast<const char*>(m_block.data()), 1);
        m_held = 0;
    }
}

void Sha256::addBlocksAndRest(const char* bytes, size_t length)
{
    const size_t blocks = length / blockSize;
    if (blocks > 0)
        compressOne(m_state.data(), bytes, blocks);
    const size_t rest = length - blocks * blockSize;
    if (rest > 0) {
        // Bytes remain here only if fillBlock left the block empty, so the copy starts at its
        // beginning and fits.
        std::memcpy(m_block.data() + m_held, bytes + blocks * blockSize, rest);
        m_held += rest;
    }
}

QString Sha256::finish()
{
    if (!m_valid)
        return {};
    unsigned char digest[32];
    if (m_openSsl) {
        unsigned int length = 0;
        if (!m_valid || EVP_DigestFinal_ex(m_openSsl.get(), digest, &length) != 1 || length != sizeof digest)
            return {};
    } else {
        // The padding: a 1 bit, zeros up to 8 bytes before a block's end, and the length in bits.
        const std::uint64_t bits = m_length * 8;
        m_block[m_held++] = 0x80;
        // The length needs the last 8 bytes. A message of 55 bytes fits with its padding in one
        // block; at 56, m_held is 57 here and the length moves to a second block.
        if (m_held > blockSize - 8) {
            std::memset(m_block.data() + m_held, 0, blockSize - m_held);
            compressOne(m_state.data(), reinterpret_cast<const char*>(m_block.data()), 1);
            m_held = 0;
        }
        std::memset(m_block.data() + m_held, 0, blockSize - 8 - m_held);
        // Written big-endian, lowest byte last: a 3-byte message puts 24 in byte 63.
        for (int i = 0; i < 8; ++i)
            m_block[blockSize - 1 - size_t(i)] = static_cast<unsigned char>(bits >> (8 * i));
        compressOne(m_state.data(), reinterpret_cast<const char*>(m_block.data()), 1);
        m_held = 0;
        for (size_t i = 0; i < 8; ++i)
            for (int b = 0; b < 4; ++b)
                digest[4 * i + size_t(b)] = static_cast<unsigned char>(m_state[i] >> (24 - 8 * b));
    }
    static constexpr char hexDigits[] = "0123456789abcdef";
    // Left unfilled because the loop writes all 64 characters, two for each of the 32 bytes, high
    // half first.
    QString text(64, Qt::Uninitialized);
    QChar* out = text.data();
    for (const unsigned char byte : digest) {
        *out++ = QLatin1Char(hexDigits[byte >> 4]);
        *out++ = QLatin1Char(hexDigits[byte & 15]);
    }
    return text;
}

} // namespace brc
