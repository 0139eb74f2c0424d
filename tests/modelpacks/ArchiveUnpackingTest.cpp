// Unpacking model packages with libarchive: one folder comes out, nothing unsafe does, and the
// watchdog stops archives that expand too far or take too long.

#include "modelpacks/ArchiveUnpacking.h"

#include "PackArchives.h"
#include "PackFixtures.h"

#include <gtest/gtest.h>

namespace brc::detail {
// Declared here so that the hard link test can swap the formats the reader accepts. The type must
// stay the same as in the definition: the linker does not compare the types of variables, so a
// mismatch would go unnoticed.
extern int (*supportArchiveFormats)(struct archive*);
} // namespace brc::detail

using namespace brc;
using namespace brc::test;
using Type = ZipEntry::Type;

namespace {

// Writes the entries to staging/asset-0 and unpacks that. The file name matters, since the
// expected error texts begin with "could not install asset-0", and the unpacked folders appear
// beside it in staging.
PackResult<QString> unwrap(const TempFolder& temp, const std::vector<ZipEntry>& entries,
                           std::chrono::milliseconds limit = unpackTimeLimit)
{
    writeZip(temp.file("staging/asset-0"), entries);
    return unwrapArchive(temp.file("staging/asset-0"), limit);
}

// Success gives an empty text, so comparing with an expected message also fails when an archive
// that should be refused is accepted.
QString failure(const PackResult<QString>& result)
{
    return result ? QString() : result.error().text();
}

} // namespace

// The hidden .DS_Store at the top does not count as a second item, so the archive still holds one
// folder.
TEST(ArchiveUnpacking, YieldsTheOneFolderItHolds)
{
    TempFolder temp;
    const auto folder = unwrap(temp, {{"m.mlmodelc/", {}, Type::folder},
                                      {"m.mlmodelc/model.pt", "weights"},
                                      {"m.mlmodelc/sub/x.bin", "x"},
                                      {".DS_Store", "junk"}});
    // Has to be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(folder) << failure(folder).toStdString();
    EXPECT_TRUE(folder->endsWith("/m.mlmodelc"));
    EXPECT_TRUE(QFileInfo(*folder).dir().dirName().startsWith("unwrapped-"));
    EXPECT_EQ(readAll(*folder + "/model.pt"), "weights");
    EXPECT_EQ(readAll(*folder + "/sub/x.bin"), "x");
    // A folder is taken as it is.
    EXPECT_EQ(unwrapArchive(*folder).value_or(""), *folder);
}

// Covers both ways to be refused: a wrong number of visible items at the top, where a lone hidden
// file counts as 0, and an entry with a path that climbs out, an absolute path or a symbolic link.
TEST(ArchiveUnpacking, RefusesWhatIsNotOneSafeFolder)
{
    struct Case {
        std::vector<ZipEntry> entries;
        QString reason;
    };
    const QString prefix = "could not install asset-0: ";
    const std::vector<Case> cases{
        {{{"a", "1"}, {"b", "2"}}, "the archive holds 2 items, expected one"},
        {{{".hidden", "1"}}, "the archive holds 0 items, expected one"},
        {{{"m/../../escaped", "x"}}, "the archive holds an entry this app does not unpack: m/../../escaped"},
        {{{"/etc/escaped", "x"}}, "the archive holds an entry this app does not unpack: /etc/escaped"},
        {{{"m/", {}, Type::folder}, {"m/link", {}, Type::symlink, "/etc/passwd"}},
         "the archive holds an entry this app does not unpack: m/link"},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        EXPECT_EQ(failure(unwrap(temp, c.entries)), prefix + c.reason);
        EXPECT_FALSE(QFile::exists(temp.file("escaped")));
    }
}

// A hard link would tie an unpacked file to another one, named relative to wherever the program
// runs. A zip cannot hold one, so the archive is a cpio (where the second entry of a linked pair
// is a plain file that names the first), which the reader is let to take for this test.
TEST(ArchiveUnpacking, RefusesAHardLinkEntry)
{
    TempFolder temp;
    const QString archivePath = temp.file("staging/asset-0");
    // libarchive creates the file it writes to, but not the folder around it.
    QDir().mkpath(temp.file("staging"));
    struct archive* writer = archive_write_new();
    archive_write_set_format_cpio_newc(writer);
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(archivePath).constData()), ARCHIVE_OK);
    // In a cpio, entries are linked by a shared inode number and a link count above one. Files
    // therefore get a count of 2, and folders 1, so that they are not taken for links.
    const auto add = [&](const char* name, mode_t type, la_int64_t inode, const QByteArray& data) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name);
        archive_entry_set_filetype(entry, type);
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        archive_entry_set_ino(entry, inode);
        archive_entry_set_nlink(entry, type == AE_IFDIR ? 1 : 2);
        // The size goes into the entry's header, so it must be set before the header is written.
        archive_entry_set_size(entry, data.size());
        archive_write_header(writer, entry);
        archive_write_data(writer, data.constData(), size_t(data.size()));
        archive_entry_free(entry);
    };
    add("m/", AE_IFDIR, 1, {});
    add("m/weights", AE_IFREG, 2, {});
    // Repeats inode 2, which makes the reader report this entry as a hard link to m/weights. The
    // data comes with the last name of the pair, as is usual in this format, so m/weights was
    // written empty.
    add("m/also-weights", AE_IFREG, 2, "w");
    archive_write_close(writer);
    archive_write_free(writer);

    // The pointer is shared by the whole process. It is put back right after the call and before
    // the check, so that later tests read zips again whatever the outcome.
    auto* formats = detail::supportArchiveFormats;
    detail::supportArchiveFormats = archive_read_support_format_cpio;
    const auto outcome = unwrapArchive(archivePath);
    detail::supportArchiveFormats = formats;
    EXPECT_EQ(
        failure(outcome),
        "could not install asset-0: the archive holds an entry this app does not unpack: m/also-weights");
}

// 16 MiB of zeros shrink to so little that eight times the archive's size is passed long before
// the entry ends.
TEST(ArchiveUnpacking, StopsAnArchiveThatExpandsBeyondEightTimesItsSize)
{
    TempFolder temp;
    const QByteArray zeros(16 << 20, '\0'); // compresses to a few kilobytes
    EXPECT_EQ(
        failure(unwrap(temp, {{"m/", {}, Type::folder}, {"m/bomb", zeros}})),
        "could not install asset-0: the archive expands beyond what it declared it could \u2014 extraction "
        "stopped before the disk filled");
    // Adds up what is left of the file on disk. A missing file has size 0, so this holds whether
    // the partial output was removed or kept, but not if more than the limit was written.
    const qint64 archive = QFileInfo(temp.file("staging/asset-0")).size();
    qint64 unpacked = 0;
    for (const QString& name : QDir(temp.file("staging")).entryList({"unwrapped-*"}, QDir::Dirs))
        unpacked += QFileInfo(temp.file("staging/" + name + "/m/bomb")).size();
    EXPECT_LE(unpacked, 8 * archive);
}

// A limit of 0 has run out from the start, so no slow archive is needed to reach it.
TEST(ArchiveUnpacking, ATimeOutHasItsOwnText)
{
    TempFolder temp;
    const auto outcome = unwrap(temp, {{"m/", {}, Type::folder}, {"m/a", "1"}}, std::chrono::milliseconds(0));
    EXPECT_EQ(failure(outcome), "could not install asset-0: unpacking the archive took longer than 0 seconds "
                                "\u2014 extraction stopped");
}

TEST(ArchiveUnpacking, Limits)
{
    // Eight times the archive's size, up to a cap: 600,000,000 bytes would give 4,800,000,000 and
    // get 4,000,000,000. The cap does not fit in 32 bits, so the sum needs a 64-bit type.
    EXPECT_EQ(unpackLimit(100), 800);
    EXPECT_EQ(unpackLimit(600'000'000), 4'000'000'000);
    EXPECT_EQ(unpackLimit(0), 0);
    TempFolder temp;
    QDir().mkpath(temp.file("out"));
    writeZip(temp.file("a.zip"), {{"m/", {}, Type::folder}, {"m/a", QByteArray(1000, 'x')}}, false);
    // The file holds 1000 bytes. The two calls differ only in the last argument: 999 is one too
    // few and 1000 is just enough, so the limit itself is allowed. Both unpack into the same
    // folder, so what the first leaves there must not stop the second.
    EXPECT_FALSE(extractArchive(temp.file("a.zip"), temp.file("out"), 1 << 20, 999));
    EXPECT_TRUE(extractArchive(temp.file("a.zip"), temp.file("out"), 1 << 20, 1000));
}
