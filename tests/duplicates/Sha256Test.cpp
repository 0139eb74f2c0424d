#include "duplicates/Sha256.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

using namespace brc;

namespace {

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
    const bool usual = Sha256::computedHere();
    for (const bool here : {true, false}) {
        Sha256::setComputedHere(here);
        if (Sha256::computedHere() != here) {
            std::printf("no SHA extensions on this processor: only OpenSSL's way is tested\n");
            continue;
        }
        test(here ? "computed here" : "by OpenSSL");
    }
    Sha256::setComputedHere(usual);
}

} // namespace

// Two messages given together in pieces of any length, and the rest of each alone, get each its
// own SHA-256.
TEST(Sha256, TwoMessagesGivenTogetherGetEachTheirOwnDigest)
{
    struct Case {
        const char* what;
        qsizetype firstLength;
        qsizetype secondLength;
        std::vector<std::pair<qsizetype, qsizetype>> together; // pieces given with addBoth, in turn
    };
    const Case cases[] = {
        {"nothing", 0, 0, {}},
        {"nothing given together", 0, 0, {{0, 0}}},
        {"a byte each", 1, 1, {{1, 1}}},
        {"55 and 56 bytes: the length fits the last block or not", 55, 56, {{55, 56}}},
        {"63 and 64 bytes", 63, 64, {{63, 64}}},
        {"65 and 119 bytes", 65, 119, {{65, 119}}},
        {"120 and 128 bytes", 120, 128, {{120, 128}}},
        {"one message empty", 1000, 0, {{1000, 0}}},
        {"blocks together, then the longer alone", 4096 + 17, 1024 + 3, {{4096 + 17, 1024 + 3}}},
        {"bytes held from before that differ", 3000, 3000, {{3, 61}, {1000, 1000}, {1997, 1939}}},
        {"pieces ending within blocks", 700, 900, {{1, 2}, {100, 63}, {64, 65}, {129, 0}, {0, 300}}},
        {"a part given alone after", 5000, 5000, {{2500, 100}}},
        {"large messages in pieces", (1 << 20) + 5, (1 << 20) + 5,
         std::vector(16, std::pair<qsizetype, qsizetype>(65536, 65536))},
    };
    inEachWay([&](const char* way) {
        for (const Case& c : cases) {
            const QByteArray first = randomBytes(c.firstLength, 1);
            const QByteArray second = randomBytes(c.secondLength, 2);
            Sha256 a;
            Sha256 b;
            qsizetype aAt = 0;
            qsizetype bAt = 0;
            for (const auto& [aPiece, bPiece] : c.together) {
                Sha256::addBoth(a, first.constData() + aAt, size_t(aPiece), b, second.constData() + bAt,
                                size_t(bPiece));
                aAt += aPiece;
                bAt += bPiece;
            }
            a.add(first.constData() + aAt, size_t(first.size() - aAt));
            b.add(second.constData() + bAt, size_t(second.size() - bAt));
            ASSERT_TRUE(a.isValid() && b.isValid()) << c.what << ", " << way;
            EXPECT_EQ(a.finish().toStdString(), expected(first)) << c.what << ", " << way;
            EXPECT_EQ(b.finish().toStdString(), expected(second)) << c.what << ", " << way;
        }
    });
}

// A copy goes on from where its digest stood, apart from it.
TEST(Sha256, ACopyGoesOnApart)
{
    inEachWay([&](const char* way) {
        const QByteArray bytes = randomBytes(10000, 3);
        for (const qsizetype split : {0, 30, 64, 6000}) {
            Sha256 a;
            a.add(bytes.constData(), size_t(split));
            Sha256 b(a);
            ASSERT_TRUE(b.isValid()) << split << ", " << way;
            Sha256::addBoth(a, bytes.constData() + split, size_t(bytes.size() - split), b, "x", 1);
            EXPECT_EQ(a.finish().toStdString(), expected(bytes)) << split << ", " << way;
            EXPECT_EQ(b.finish().toStdString(), expected(bytes.left(split) + "x")) << split << ", " << way;
        }
    });
}
