/*
 * Compares Sha256 with Qt's own hash, for messages fed singly and for two or three fed side by
 * side. Each test runs once for each way of computing the digest that the processor offers, chosen
 * through a setting shared by all digests. Messages are cut into uneven pieces, because bytes
 * short of a 64-byte block have to be held until the next call.
 */
#include "duplicates/Sha256.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

using namespace brc;

namespace {

// The seed fixes the bytes, so a failure repeats with the same message.
QByteArray randomBytes(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

std::string expected(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Runs the test for each way of computing the digests this processor has, and restores the usual.
template <class Test> void inEachWay(const Test& test)
{
    // The setting outlives the test, so it is remembered here and put back at the end.
    const bool usual = Sha256::computedHere();
    for (const bool here : {true, false}) {
        Sha256::setComputedHere(here);
        // Asking for a way the processor lacks leaves the setting unchanged, so it is read back
        // before the test runs.
        if (Sha256::computedHere() != here) {
            std::printf("no SHA extensions on this processor: only OpenSSL's way is tested\n");
            continue;
        }
        test(here ? "computed here" : "by OpenSSL");
    }
    Sha256::setComputedHere(usual);
}

} // namespace

// Two or three messages given together in pieces of any length, and the rest of each alone, get
// each its own SHA-256.
TEST(Sha256, MessagesGivenTogetherGetEachTheirOwnDigest)
{
    using Lengths = std::vector<qsizetype>;
    // The pieces of a message may add up to less than its length, and what is left is added alone.
    // For 700 and 900 bytes the pieces sum to 294 and 430, leaving 406 and 470.
    struct Case {
        const char* what;
        Lengths lengths;               // of each message
        std::vector<Lengths> together; // pieces given together, in turn
    };
    // Sixteen pieces of 65536 bytes make 1 << 20, so the large messages keep 5 bytes for the end.
    // The rows have three lengths, and a case with two messages reads only the first two.
    const std::vector<Lengths> large(16, Lengths{65536, 65536, 65536});
    // SHA-256 ends a message with one marker byte and an eight-byte length. 55 bytes plus 9 fill a
    // block of 64 exactly, while 56 need a second block, so the two messages finish after
    // different numbers of blocks.
    const Case cases[] = {
        {"nothing", {0, 0}, {}},
        {"nothing given together", {0, 0}, {{0, 0}}},
        {"a byte each", {1, 1}, {{1, 1}}},
        {"55 and 56 bytes: the length fits the last block or not", {55, 56}, {{55, 56}}},
        {"63 and 64 bytes", {63, 64}, {{63, 64}}},
        {"65 and 119 bytes", {65, 119}, {{65, 119}}},
        {"120 and 128 bytes", {120, 128}, {{120, 128}}},
        {"one message empty", {1000, 0}, {{1000, 0}}},
        {"blocks together, then the longer alone", {4096 + 17, 1024 + 3}, {{4096 + 17, 1024 + 3}}},
        {"bytes held from before that differ", {3000, 3000}, {{3, 61}, {1000, 1000}, {1997, 1939}}},
        {"pieces ending within blocks", {700, 900}, {{1, 2}, {100, 63}, {64, 65}, {129, 0}, {0, 300}}},
        {"a part given alone after", {5000, 5000}, {{2500, 100}}},
        {"large messages in pieces", {(1 << 20) + 5, (1 << 20) + 5}, {large.begin(), large.end()}},
        {"three: 55, 56 and 64 bytes", {55, 56, 64}, {{55, 56, 64}}},
        {"three, then two, then one", {4096 + 17, 1024 + 3, 2048}, {{4096 + 17, 1024 + 3, 2048}}},
        {"three with bytes held that differ",
         {3000, 3000, 3000},
         {{3, 61, 30}, {1000, 1000, 1000}, {1997, 1939, 1970}}},
        {"three large messages in pieces", {(1 << 20) + 5, (1 << 20) + 5, (1 << 20) + 5}, large},
    };
    inEachWay([&](const char* way) {
        for (const Case& c : cases) {
            const size_t count = c.lengths.size();
            std::vector<QByteArray> messages;
            // Each message has its own seed, so digests that were swapped or mixed would not
            // match.
            for (size_t i = 0; i < count; ++i)
                messages.push_back(randomBytes(c.lengths[i], unsigned(i) + 1));
            std::vector<Sha256> digests(count);
            std::vector<qsizetype> at(count, 0);
            for (const Lengths& pieces : c.together) {
                // These arrays bound a case to mostSideBySide messages.
                Sha256* each[Sha256::mostSideBySide];
                const char* bytes[Sha256::mostSideBySide];
                size_t lengths[Sha256::mostSideBySide];
                for (size_t i = 0; i < count; ++i) {
                    each[i] = &digests[i];
                    bytes[i] = messages[i].constData() + at[i];
                    lengths[i] = size_t(pieces[i]);
                    at[i] += pieces[i];
                }
                // Pairs go through addBoth and larger groups through addSideBySide, so both entry
                // points are covered.
                if (count == 2)
                    Sha256::addBoth(*each[0], bytes[0], lengths[0], *each[1], bytes[1], lengths[1]);
                else
                    Sha256::addSideBySide(each, bytes, lengths, int(count));
            }
            for (size_t i = 0; i < count; ++i) {
                // Adds nothing when the pieces already covered the message, which must leave the
                // digest unchanged.
                digests[i].add(messages[i].constData() + at[i], size_t(messages[i].size() - at[i]));
                ASSERT_TRUE(digests[i].isValid()) << c.what << ", " << way;
                EXPECT_EQ(digests[i].finish().toStdString(), expected(messages[i]))
                    << c.what << ", message " << i << ", " << way;
            }
        }
    });
}

// A copy goes on from where its digest stood, apart from it.
TEST(Sha256, ACopyGoesOnApart)
{
    inEachWay([&](const char* way) {
        const QByteArray bytes = randomBytes(10000, 3);
        // The copy is made before any data, within the first block, exactly after one block, and
        // after 93 blocks with 48 bytes held.
        for (const qsizetype split : {0, 30, 64, 6000}) {
            Sha256 a;
            a.add(bytes.constData(), size_t(split));
            Sha256 b(a);
            ASSERT_TRUE(b.isValid()) << split << ", " << way;
            // The original and its copy advance in one call with different data. If they shared
            // any state, at least one of the digests below would be wrong.
            Sha256::addBoth(a, bytes.constData() + split, size_t(bytes.size() - split), b, "x", 1);
            EXPECT_EQ(a.finish().toStdString(), expected(bytes)) << split << ", " << way;
            EXPECT_EQ(b.finish().toStdString(), expected(bytes.left(split) + "x")) << split << ", " << way;
        }
    });
}
