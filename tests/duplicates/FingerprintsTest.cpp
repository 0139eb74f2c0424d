/*
 * Checks the two digests that tell video copies apart: a quick fingerprint over the size and the
 * ends of a file, and a SHA-256 of the whole file. Each expected value is worked out here with
 * QCryptographicHash from the bytes that were written, then compared with what the functions read
 * back from disk. The single-file functions come first, then those that read a batch of files of
 * one recorded size, whose results must stay in the order of the paths. The batch tests make
 * copies that differ, shrink, grow or are missing, and raise a stop flag to see that no digest
 * comes out. The last tests cover when a record is still current, which paths share a size, and
 * when two paths are one file.
 */
#include "duplicates/Fingerprints.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <sys/stat.h>
#include <utime.h>

using namespace brc;
using namespace brc::test;

namespace {

// Each byte is 7 more than the one before, modulo 256, so the content repeats every 256 bytes.
// Blocks of 64 KiB are therefore alike, and tests that must notice a piece read from the wrong
// place use random bytes instead.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

// Writes the file anew at each call, so a name can be used again with other bytes; a file that
// gives no fingerprint comes back as an empty string.
QString fingerprintOf(const TempFolder& folder, const QString& name, const QByteArray& bytes)
{
    writeAll(folder.file(name), bytes);
    return quickFingerprint(folder.file(name), bytes.size()).value_or(QString());
}

void setMtime(const QString& path, double seconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(seconds);
    // What is left after the whole seconds becomes nanoseconds: 1000.25 gives 1000 and 250000000.
    times[0].tv_nsec = times[1].tv_nsec = long((seconds - double(time_t(seconds))) * 1e9);
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// The digest starts with the size as decimal text, and an empty file adds no bytes after it.
TEST(Fingerprints, ZeroByteFileIsTheDigestOfTheTextZero)
{
    TempFolder folder;
    EXPECT_EQ(fingerprintOf(folder, "empty.mp4", {}),
              QString::fromLatin1(QCryptographicHash::hash("0", QCryptographicHash::Sha256).toHex()));
}

TEST(Fingerprints, OnlyTheEndsAndTheSizeCount)
{
    TempFolder folder;
    struct Case {
        const char* what;
        qsizetype size;
        qsizetype changedByte; // the byte that differs in the second file
        bool equal;
    };
    // Up to 131072 bytes, twice 65536, just the first 65536 bytes are read, so byte 65535 counts
    // and byte 65536 does not. One byte more and the tail is read too: in 131073 bytes it starts
    // at 131073 - 65536 = 65537, which leaves byte 65536 alone between the two pieces.
    const Case cases[] = {
        {"middle of a large file", 400000, 200000, true},
        {"head of a large file", 400000, 10, false},
        {"tail of a large file", 400000, 399999, false},
        {"byte 65536 of a 131073-byte file (read by neither piece)", 131073, 65536, true},
        {"byte 65537 of a 131073-byte file", 131073, 65537, false},
        {"byte 65536 of a 131072-byte file (read once)", 131072, 65536, true},
        {"byte 65535 of a 131072-byte file", 131072, 65535, false},
    };
    for (const Case& c : cases) {
        QByteArray a = pattern(c.size, 3);
        QByteArray b = a;
        b[c.changedByte] = char(b[c.changedByte] + 1);
        EXPECT_EQ(fingerprintOf(folder, "a.mp4", a) == fingerprintOf(folder, "b.mp4", b), c.equal) << c.what;
    }
    // Same head, different sizes.
    EXPECT_NE(fingerprintOf(folder, "a.mp4", pattern(70000, 1)),
              fingerprintOf(folder, "b.mp4", pattern(70001, 1)));
    // A SHA-256 digest is 32 bytes, written as 64 hex digits, however small the file.
    EXPECT_EQ(fingerprintOf(folder, "a.mp4", pattern(10, 1)).size(), 64);
}

TEST(Fingerprints, FullHashReadsTheWholeFileAndFailsWithoutOne)
{
    TempFolder folder;
    // 9 MiB, so that nearly all of the file lies outside the ends a fingerprint reads.
    const QByteArray bytes = pattern(9 << 20, 5);
    writeAll(folder.file("big.mp4"), bytes);
    EXPECT_EQ(fullFileHash(folder.file("big.mp4")),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(fullFileHash(folder.file("gone.mp4")));
    EXPECT_FALSE(quickFingerprint(folder.file("gone.mp4"), 10));
    // The flag is already up when the call starts, so a file that was hashed above now gives no
    // value.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(fullFileHash(folder.file("big.mp4"), &stop));
}

// Files of one size fingerprinted together get each the fingerprint of its own ends.
TEST(Fingerprints, FilesFingerprintedTogetherGetEachTheirOwn)
{
    TempFolder folder;
    // The cases fill these in order: {} is an exact copy, {200000} changes that byte, {-1, 300000}
    // changes just the length, and {-1, -1, true} is not written at all.
    struct Copy {
        qsizetype changedByte = -1; // -1: none
        qsizetype length = -1;      // -1: the recorded size
        bool missing = false;
    };
    struct Case {
        const char* what;
        qsizetype size;
        std::vector<Copy> copies;
    };
    // In the third case the second and fourth files are equal, while bytes 399999 and 399990 both
    // lie in the tail and must give two different fingerprints.
    const Case cases[] = {
        {"byte copies", 400000, {{}, {}, {}}},
        {"a middle that differs", 400000, {{}, {200000}, {}}},
        {"heads and tails that differ", 400000, {{}, {10}, {399999}, {10}, {399990}}},
        {"a file shorter than recorded", 400000, {{}, {-1, 300000}, {-1, 70000}}},
        {"a file that cannot be opened", 400000, {{}, {-1, -1, true}, {}}},
        {"small files, read once", 100000, {{}, {99999}, {}}},
        {"a small file alone", 1000, {{}}},
        {"small copies that grew and shrank", 1000, {{}, {}, {-1, 1001}, {-1, 1001}, {-1, 999}, {-1, 999}}},
        {"empty files", 0, {{}, {}}},
    };
    for (const Case& c : cases) {
        const QByteArray original = pattern(c.size + 1, 7); // a byte to spare for copies that grew
        QStringList paths;
        std::vector<QByteArray> contents;
        for (const Copy& copy : c.copies) {
            const QString path = folder.file(QString("same-size-%1.mp4").arg(paths.size()));
            // The names come back in each case, and a file left from the case before would be
            // found where a missing one is wanted.
            QFile::remove(path);
            QByteArray bytes = original.left(copy.length < 0 ? c.size : copy.length);
            if (copy.changedByte >= 0)
                bytes[copy.changedByte] = char(bytes[copy.changedByte] + 1);
            if (!copy.missing)
                writeAll(path, bytes);
            paths.append(path);
            contents.push_back(bytes);
        }
        // The batch gets the recorded size, not the length on disk; for copies that grew or shrank
        // the two differ.
        const std::vector<std::optional<QString>> prints = quickFingerprints(paths, c.size);
        ASSERT_EQ(prints.size(), c.copies.size()) << c.what;
        for (size_t i = 0; i < prints.size(); ++i) {
            // The size as text, the first 64 KiB and, past 128 KiB, the last 64 KiB.
            QCryptographicHash own(QCryptographicHash::Sha256);
            own.addData(QByteArray::number(c.size));
            own.addData(contents[i].left(65536));
            // The recorded size decides whether there is a tail and where it starts. For 400000
            // that is byte 334464, past the end of a file cut to 300000 bytes, so mid() gives
            // nothing and the size and head alone remain. A copy that grew from 1000 to 1001 bytes
            // has its extra byte in the head.
            if (c.size > 131072)
                own.addData(contents[i].mid(c.size - 65536));
            const QString expected =
                c.copies[i].missing ? QString("none") : QString::fromLatin1(own.result().toHex());
            EXPECT_EQ(prints[i].value_or("none").toStdString(), expected.toStdString())
                << c.what << ", file " << i;
        }
    }
}

// Copies read side by side still get each its own file's digest, wherever and however they part.
TEST(Fingerprints, FilesHashedTogetherGetEachTheirOwnDigest)
{
    TempFolder folder;
    // 5 × 524288 + 3 = 2621443 bytes.
    const qsizetype size = (5 << 19) + 3; // several reading pieces and a short last one
    struct Copy {
        qsizetype changedByte = -1; // -1: none
        qsizetype length = -1;      // -1: the full size
        bool missing = false;
    };
    struct Case {
        const char* what;
        std::vector<Copy> copies;
    };
    // The places are chosen around 1 MiB and 2 MiB. In "two and two part late" both pairs agree
    // for 2097152 bytes and then split. In "three ways at once" bytes 1048576 and 1048583 are
    // changed in different files, so three contents part within 8 bytes of each other. The shorter
    // copies end just past 1 MiB, exactly on it, and at zero.
    const Case cases[] = {
        {"three byte copies", {{}, {}, {}}},
        {"one file", {{}}},
        {"the last byte differs", {{}, {}, {size - 1}}},
        {"the first file differs in its first piece", {{10}, {}, {}}},
        {"two and two part late", {{}, {2 << 20}, {}, {2 << 20}}},
        {"three ways at once", {{(1 << 20) + 7}, {}, {1 << 20}, {}, {(1 << 20) + 7}}},
        {"shorter copies", {{}, {-1, (1 << 20) + 5}, {-1, 1 << 20}, {-1, 0}}},
        {"a longer copy", {{}, {-1, size + 1}}},
        {"empty files", {{-1, 0}, {-1, 0}}},
        {"a copy that cannot be opened", {{}, {-1, -1, true}, {}}},
    };
    // Bytes without a period, so that no two pieces of a file are alike.
    QByteArray original(size + 1, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(35);
    std::generate(original.begin(), original.end(), [&] { return char(random()); });
    for (const Case& c : cases) {
        QStringList paths;
        std::vector<QByteArray> contents;
        for (const Copy& copy : c.copies) {
            const QString path = folder.file(QString("copy-%1.mp4").arg(paths.size()));
            // Clears what the case before left under this name, which matters most for a copy that
            // should be missing.
            QFile::remove(path);
            QByteArray bytes = original.left(copy.length < 0 ? size : copy.length);
            if (copy.changedByte >= 0)
                bytes[copy.changedByte] = char(bytes[copy.changedByte] + 1);
            if (!copy.missing)
                writeAll(path, bytes);
            paths.append(path);
            contents.push_back(bytes);
        }
        const std::vector<FullHash> hashes = fullFileHashes(paths);
        ASSERT_EQ(hashes.size(), c.copies.size()) << c.what;
        for (size_t i = 0; i < hashes.size(); ++i) {
            // Tells a file that could not be opened from one that was opened but got no hash.
            EXPECT_EQ(hashes[i].opened, !c.copies[i].missing) << c.what << ", file " << i;
            const QString own =
                c.copies[i].missing
                    ? QString("none")
                    : QString::fromLatin1(
                          QCryptographicHash::hash(contents[i], QCryptographicHash::Sha256).toHex());
            EXPECT_EQ(hashes[i].hash.value_or("none").toStdString(), own.toStdString())
                << c.what << ", file " << i;
        }
    }
    // The last case left copy-1 unwritten, so copy-0 and copy-2 are the two whole files to be had
    // here. With the stop up they still count as opened, but have no hash.
    std::atomic<bool> stop{true};
    const std::vector<FullHash> stopped =
        fullFileHashes({folder.file("copy-0.mp4"), folder.file("copy-2.mp4")}, &stop);
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_TRUE(stopped[0].opened && !stopped[0].hash && stopped[1].opened && !stopped[1].hash);
}

// Reading files of one size once gives each its own fingerprint, and its own full hash exactly when
// another file holds the same bytes, wherever and however they part; alone, or as one batch among
// others read several at a time.
TEST(Fingerprints, FilesReadOnceGetTheirFingerprintsAndTheFullHashesOfTheirCopies)
{
    TempFolder folder;
    const qsizetype large = (5 << 19) + 3; // several reading pieces and a short last one
    struct Copy {
        qsizetype changedByte = -1; // -1: none
        qsizetype length = -1;      // -1: the recorded size
        bool missing = false;
    };
    struct Case {
        const char* what;
        qsizetype size;
        std::vector<Copy> copies;
    };
    // A full hash is due just where another file in the case has the same bytes, so "one file"
    // gets a fingerprint alone. In "within the last 64 KiB" the tail starts at large - 65536: the
    // change at large - 70000 lies 4464 bytes before it and shows in the full hash but not in the
    // fingerprint, while the one at large - 100 shows in the fingerprint.
    const Case cases[] = {
        {"three byte copies", large, {{}, {}, {}}},
        {"one file", large, {{}}},
        {"a middle that differs", large, {{}, {1 << 20}, {}}},
        {"the last byte differs", large, {{}, {}, {large - 1}}},
        {"the first file differs in its first piece", large, {{10}, {}, {}}},
        {"two and two part late", large, {{}, {2 << 20}, {}, {2 << 20}}},
        {"within the last 64 KiB", large, {{}, {large - 70000}, {large - 70000}, {large - 100}}},
        {"shorter copies",
         large,
         {{}, {-1, (1 << 20) + 5}, {-1, (1 << 20) + 5}, {-1, large - 1000}, {-1, 0}}},
        {"longer copies", large, {{}, {-1, large + 1}, {-1, large + 1}}},
        {"copies that grew past where the recorded size ends a piece",
         (1 << 16) + (1 << 18),
         {{}, {-1, (1 << 16) + (1 << 18) + 1000}, {-1, (1 << 16) + (1 << 18) + 1000}}},
        {"a copy that cannot be opened", large, {{}, {-1, -1, true}, {}}},
        {"small files, read once", 100000, {{}, {99999}, {}}},
        {"a small file alone", 1000, {{}}},
        {"small copies that grew and shrank", 1000, {{}, {}, {-1, 1001}, {-1, 1001}, {-1, 999}, {-1, 999}}},
        {"files of one piece with ends", 200000, {{}, {100000}, {}}},
        {"empty files", 0, {{}, {}}},
    };
    // The extra byte is for the copies one byte longer than large.
    QByteArray original(large + 1, Qt::Uninitialized);
    std::mt19937 random(35);
    std::generate(original.begin(), original.end(), [&] { return char(random()); });
    // Each case's files and what each should get, as "print full".
    std::vector<QStringList> batches;
    // Kept by case number for the second pass, where a batch's id is its index here.
    std::vector<std::vector<std::string>> wanted;
    // Joins both results into one text, with "none" for a missing value, so that one comparison
    // covers the two.
    auto got = [](const PrintAndHash& found) {
        return found.print.value_or("none").toStdString() + " " + found.full.value_or("none").toStdString();
    };
    for (const Case& c : cases) {
        QStringList paths;
        std::vector<QByteArray> contents;
        for (const Copy& copy : c.copies) {
            // The case number is in the name, so the files of all cases stay on disk side by side
            // for the second pass.
            const QString path =
                folder.file(QString("read-once-%1-%2.mp4").arg(batches.size()).arg(paths.size()));
            QByteArray bytes = original.left(copy.length < 0 ? c.size : copy.length);
            if (copy.changedByte >= 0)
                bytes[copy.changedByte] = char(bytes[copy.changedByte] + 1);
            if (!copy.missing)
                writeAll(path, bytes);
            paths.append(path);
            contents.push_back(bytes);
        }
        const std::vector<PrintAndHash> found = printsAndHashes(paths, c.size);
        ASSERT_EQ(found.size(), c.copies.size()) << c.what;
        batches.push_back(paths);
        wanted.emplace_back();
        for (size_t i = 0; i < found.size(); ++i) {
            QCryptographicHash print(QCryptographicHash::Sha256);
            print.addData(QByteArray::number(c.size));
            print.addData(contents[i].left(65536));
            // The tail is the 64 KiB before the recorded end, not before the end on disk. With
            // 327680 recorded and 328680 written it covers bytes 262144 to 327679; the 1000 bytes
            // after that count in the full hash alone.
            if (c.size > 131072)
                print.addData(contents[i].mid(c.size - 65536, 65536));
            // A missing file still has its bytes in contents, so it must be passed over here, or
            // the others would seem to have one more copy than there is on disk.
            bool copied = false;
            for (size_t j = 0; j < found.size(); ++j)
                copied = copied || (j != i && !c.copies[j].missing && contents[j] == contents[i]);
            const bool missing = c.copies[i].missing;
            wanted.back().push_back((missing ? "none" : print.result().toHex().toStdString()) + " " +
                                    (missing || !copied
                                         ? "none"
                                         : QCryptographicHash::hash(contents[i], QCryptographicHash::Sha256)
                                               .toHex()
                                               .toStdString()));
            EXPECT_EQ(got(found[i]), wanted.back()[i]) << c.what << ", file " << i;
        }
    }
    // All the cases again, as batches read several at a time.
    for (const bool stopping : {false, true}) {
        // Counts the batches handed out; it starts again at 0 for the run with the stop raised.
        size_t given = 0;
        std::vector<int> done;
        std::atomic<bool> stop{stopping};
        ReadSpace spaces[batchesInTurn];
        // The first function hands out the next batch, or nothing when all are given; the second
        // takes a finished batch with its id.
        printsAndHashesInTurn(
            [&]() -> std::optional<SizeBatch> {
                if (given == batches.size())
                    return std::nullopt;
                ++given;
                // The count has already gone up, so the batch just given is at given - 1: the
                // first has id 0.
                return SizeBatch{int(given - 1), batches[given - 1], cases[given - 1].size};
            },
            [&](int id, std::vector<PrintAndHash> found) {
                done.push_back(id);
                ASSERT_EQ(found.size(), wanted[size_t(id)].size()) << cases[id].what;
                for (size_t i = 0; i < found.size(); ++i)
                    EXPECT_EQ(got(found[i]), wanted[size_t(id)][i])
                        << cases[id].what << ", file " << i << " in turn";
            },
            &stop, spaces);
        // Batches may be done in another order than they were given. Sorted, the ids must be
        // exactly 0, 1, 2 and so on, which also shows a batch that was lost or reported twice.
        std::sort(done.begin(), done.end());
        std::vector<int> all(batches.size());
        std::iota(all.begin(), all.end(), 0);
        // A stop ends the reading before any batch is done.
        EXPECT_EQ(done, stopping ? std::vector<int>{} : all);
    }
    std::atomic<bool> stop{true};
    // One entry comes back for each path even when stopped, with neither digest set, although
    // these two files are equal.
    const std::vector<PrintAndHash> stopped = printsAndHashes(batches[0].mid(0, 2), 0, &stop);
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_TRUE(!stopped[0].print && !stopped[0].full && !stopped[1].print && !stopped[1].full);
}

// A caller's read memory, taken in turn by fingerprints and full hashes of sets of other sizes,
// leaves nothing of one call in the next.
TEST(Fingerprints, OneReadSpaceServesFingerprintsAndFullHashesInTurn)
{
    TempFolder folder;
    const QByteArray large = pattern(400000, 7);
    QByteArray largeChanged = large;
    // The last byte is in the tail, so c.mp4 differs from the others in its fingerprint as well as
    // its full hash.
    largeChanged[399999] = char(largeChanged[399999] + 1);
    // Below 131072 bytes, so no tail is read after the large files have had theirs.
    const QByteArray small = pattern(100000, 3);
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"a.mp4", large}, {"b.mp4", large}, {"c.mp4", largeChanged}, {"d.mp4", small}, {"e.mp4", small}};
    for (const auto& [name, bytes] : files)
        writeAll(folder.file(name), bytes);
    auto own = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    };
    auto ownPrint = [](const QByteArray& bytes) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArray::number(bytes.size()));
        hash.addData(bytes.left(65536));
        if (bytes.size() > 131072)
            hash.addData(bytes.mid(bytes.size() - 65536));
        return hash.result().toHex().toStdString();
    };
    ReadSpace space;
    // In the second round the large set follows the small one, so memory is used again after both
    // larger and smaller files.
    for (int round = 0; round < 2; ++round) {
        const QStringList largeSet = {folder.file("a.mp4"), folder.file("b.mp4"), folder.file("c.mp4")};
        const std::vector<std::optional<QString>> largePrints = quickFingerprints(largeSet, 400000, &space);
        const std::vector<FullHash> largeHashes = fullFileHashes(largeSet, nullptr, &space);
        const QStringList smallSet = {folder.file("e.mp4"), folder.file("d.mp4")};
        const std::vector<std::optional<QString>> smallPrints = quickFingerprints(smallSet, 100000, &space);
        // One file after a set of three: the space was last used for full hashes with more files
        // than this.
        const std::vector<FullHash> smallHashes = fullFileHashes({folder.file("d.mp4")}, nullptr, &space);
        ASSERT_EQ(largePrints.size(), 3u);
        ASSERT_EQ(largeHashes.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(largePrints[i].value_or("none").toStdString(), ownPrint(files[i].second))
                << "round " << round << ", file " << i;
            EXPECT_EQ(largeHashes[i].hash.value_or("none").toStdString(), own(files[i].second))
                << "round " << round << ", file " << i;
        }
        ASSERT_EQ(smallPrints.size(), 2u);
        EXPECT_EQ(smallPrints[0].value_or("none").toStdString(), ownPrint(small)) << "round " << round;
        EXPECT_EQ(smallPrints[1].value_or("none").toStdString(), ownPrint(small)) << "round " << round;
        ASSERT_EQ(smallHashes.size(), 1u);
        EXPECT_EQ(smallHashes[0].hash.value_or("none").toStdString(), own(small)) << "round " << round;
    }
}

TEST(Fingerprints, ARecordIsCurrentWithinOneSecond)
{
    TempFolder folder;
    const QString path = folder.file("a.mp4");
    writeAll(path, "12345");
    setMtime(path, 1000.0);
    const PrintEntry base{5, 1000.0, "f", std::nullopt, 1};
    struct Case {
        double recordTime;
        std::int64_t size;
        QString fp;
        bool current;
    };
    // The difference must be under one second either way: 0.9 passes on both sides, and exactly
    // 1.0 does not. The size has no such margin, and a record also needs a fingerprint to be
    // current.
    const Case cases[] = {{1000.9, 5, "f", true},
                          {999.1, 5, "f", true},
                          {1001.0, 5, "f", false},
                          {1000.0, 6, "f", false},
                          {1000.0, 5, "", false}};
    for (const Case& c : cases) {
        PrintEntry entry = base;
        entry.mtime = c.recordTime;
        entry.size = c.size;
        entry.fp = c.fp;
        EXPECT_EQ(isCurrent(entry, path), c.current) << c.recordTime << " " << c.size;
    }
    EXPECT_FALSE(isCurrent(base, folder.file("gone.mp4")));
}

TEST(Fingerprints, PathsSharingASize)
{
    const QHash<QString, std::int64_t> sizes{{"/b", 5},      {"/a", 5}, {"/c", 6},
                                             {"Media/d", 5}, {"/e", 7}, {"/f", 7}};
    // Size 6 has a single path and drops out. The rest come as one list sorted by path, not
    // grouped by size, so Media/d with size 5 follows /e and /f with size 7, as a slash sorts
    // before a letter. The hash has no order of its own to rely on.
    EXPECT_EQ(pathsSharingSize(sizes), (QStringList{"/a", "/b", "/e", "/f", "Media/d"}));
    EXPECT_TRUE(pathsSharingSize({}).isEmpty());
}

TEST(Fingerprints, TwoPathsOfOneFileAreTheSameFile)
{
    TempFolder folder;
    writeAll(folder.file("real/a.mp4"), "x");
    QFile::link(folder.file("real"), folder.file("alias"));
    const auto a = fileFacts(folder.file("real/a.mp4"));
    const auto b = fileFacts(folder.file("alias/a.mp4"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->sameFile(*b));
    writeAll(folder.file("real/b.mp4"), "x");
    // Equal bytes and equal size do not make one file: b.mp4 is a copy that could be discarded,
    // while the alias above is not.
    EXPECT_FALSE(a->sameFile(*fileFacts(folder.file("real/b.mp4"))));
}
