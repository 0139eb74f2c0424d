// A file read for the JSON parser to read in place: its whole bytes followed by zeroed padding,
// the same refusals as any other read, and a large tag file read without changing how the
// allocator serves the program's later blocks.

#include "library/PaddedFileBytes.h"

#include "TestSupport.h"
#include "library/TagStore.h"

#include <QFile>
#include <cstdlib>
#include <malloc.h>

using namespace brc;
using namespace brc::test;

TEST(PaddedFileBytes, HoldsTheWholeFileFollowedByZeroedPadding)
{
    TempFolder folder;
    // Sizes about a page's end, where the padding runs into a page of its own.
    for (const qsizetype size :
         {qsizetype(0), qsizetype(1), qsizetype(4096 - 64), qsizetype(4096), qsizetype(70001)}) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, '\0');
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 26);
        const QString path = folder.file("tags.json");
        writeAll(path, bytes);
        const auto file = PaddedFileBytes::read(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(QByteArray(file->bytes().data(), qsizetype(file->bytes().size())), bytes);
        const char* after = file->bytes().data() + file->bytes().size();
        EXPECT_EQ(std::string_view(after, PaddedFileBytes::padding),
                  std::string(PaddedFileBytes::padding, '\0'));
    }
}

TEST(PaddedFileBytes, AMissingFileAndAFolderAreToldApart)
{
    TempFolder folder;
    EXPECT_EQ(PaddedFileBytes::read(folder.file("missing.json")).error(), ReadProblem::missing);
    EXPECT_EQ(PaddedFileBytes::read(folder.file("gone/tags.json")).error(), ReadProblem::missing);
    EXPECT_EQ(PaddedFileBytes::read(folder.path()).error(), ReadProblem::unreadable);
}

// Parsed in place from the file, a tag file reads as the same bytes read into memory do: small
// and large (parsed on its own), with a byte-order mark, with a stray byte of a file name, and
// refused alike when not whole.
TEST(PaddedFileBytes, ATagFileReadInPlaceDecodesAsItsBytesDo)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    const QString stray = QString("/home/u/Videos/") + QChar(char16_t(0xDCFF)) + ".mp4";
    for (const int videos : {3, 30000}) {
        SCOPED_TRACE(videos);
        TagStore store;
        for (int i = 0; i < videos; ++i)
            store.insert(QString("/home/u/Videos/%1.mp4").arg(i), {"Family", QString("Event %1").arg(i % 5)});
        const QByteArray whole =
            encodeTagStore(store, true).replace(0, 1, "{\n    \"/home/u/Videos/\\udcff.mp4\": [\"stray\"],");
        store.insert(stray, {"stray"});
        for (const QByteArray& bytes : {whole, "\xEF\xBB\xBF" + whole, whole.left(whole.size() / 2)}) {
            SCOPED_TRACE(bytes.left(3).toHex().toStdString());
            writeAll(path, bytes);
            const auto read = readTagStore(path);
            const auto decoded = decodeTagStore(bytes);
            ASSERT_EQ(read.has_value(), decoded.has_value());
            if (read)
                EXPECT_EQ(*read, store);
            else
                EXPECT_EQ(read.error(), ReadProblem::undecodable);
        }
    }
}

// glibc serves a block above its mmap threshold from a mapping of its own, given back to the
// system when freed; below it, from a heap, where freed memory stays resident. The threshold
// rises to the size of each mapped block freed. Reading a library's tag file at start-up must not
// raise it, or every later block below the raised threshold (a playing video's frames among them)
// stays resident after it is freed. Checked in a fresh process, whose threshold nothing else
// has moved.
TEST(PaddedFileBytes, ReadingALargeTagFileLeavesLaterLargeBlocksMappedOfTheirOwn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's, whose threshold this is about";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    const QString path = folder.file("tags.json");
    {
        // Written an entry at a time, so that writing it frees no large block either.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{");
        for (int i = 0; i < 70000; ++i)
            file.write(
                QStringLiteral("%1\n    \"/home/anna/Videos/%2/event %3/VID_%4.mp4\": [\n        \"Place "
                               "%5\",\n        \"Person %6\",\n        \"Family\"\n    ]")
                    .arg(i == 0 ? "" : ",")
                    .arg(2010 + i % 15)
                    .arg(i / 50)
                    .arg(i)
                    .arg(i % 97)
                    .arg(i % 131)
                    .toUtf8());
        file.write("\n}\n");
    }
    ASSERT_GT(QFile(path).size(), 7 << 20);
    // A block smaller than the file: neither the file's bytes nor any buffer of the parse may
    // raise the threshold above it. Exits 2 when the file was not read whole, 1 when the block
    // came from the heap.
    EXPECT_EXIT(
        {
            Damage damage;
            // Kept while the block is asked for, so that its memory is not room the block could take.
            const std::optional<TagStore> store = readTagStoreLeniently(path, damage);
            const bool read = store && store->size() == 70000;
            constexpr size_t probeSize = size_t(6) << 20;
            // The room the heap already holds is given back first: a block that fits in it is
            // taken from it whatever the threshold.
            malloc_trim(0);
            const size_t mappedBefore = mallinfo2().hblkhd;
            void* probe = std::malloc(probeSize);
            const bool mapped = mallinfo2().hblkhd >= mappedBefore + probeSize;
            std::free(probe);
            std::_Exit(!read ? 2 : mapped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
