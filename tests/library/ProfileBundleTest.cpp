#include "library/ProfileBundle.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <sys/stat.h>

using namespace brc;
using namespace brc::test;

namespace PB = brc::ProfileBundle;

TEST(ProfileBundle, PathsComeFromTheSlugOfTheName)
{
    EXPECT_EQ(PB::bundlePath("Anna Maria", "/s"), "/s/profiles/anna-maria.brcprofile");
    EXPECT_EQ(PB::bundlePath("", "/s"), "/s/profiles/unknown.brcprofile");
    // Names without a letter or digit each get a folder of their own.
    EXPECT_NE(PB::bundlePath("—?!", "/s"), PB::bundlePath("...", "/s"));
    EXPECT_TRUE(PB::bundlePath("—?!", "/s").startsWith("/s/profiles/unknown-"));
    TempFolder root;
    EXPECT_EQ(PB::ensureManifest("", "Shown", "dev", root.path()), root.file("profiles/unknown.brcprofile"));
    EXPECT_FALSE(QFileInfo::exists(root.file("profiles")));
}

TEST(ProfileBundle, ManifestIsCreatedOnceAndUpdatedOnlyWhenNameOrDeviceChange)
{
    TempFolder root;
    const QString bundle = PB::ensureManifest("Anna", "Anna", "dev1", root.path());
    const QString path = bundle + "/profile.json";
    const QJsonObject created = readObject(path);
    EXPECT_EQ(created.value("version").toInt(), 1);
    EXPECT_EQ(created.value("slug").toString(), "anna");
    EXPECT_EQ(created.value("lastPublishedAt").toDouble(), 0);
    EXPECT_FALSE(created.contains("publishedClean"));
    // Keys stand sorted in the file.
    const QString text = QString::fromUtf8(readAll(path));
    EXPECT_LT(text.indexOf("\"created\""), text.indexOf("\"device\""));
    EXPECT_LT(text.indexOf("\"name\""), text.indexOf("\"slug\""));

    // Every write puts a new file in place, so an untouched manifest keeps its inode.
    const auto inode = [&] {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_ino;
    };
    const auto before = inode();
    PB::ensureManifest("Anna", "Anna", "dev1", root.path());
    PB::ensureManifest("Anna", "Anna", "", root.path()); // an empty device never clears the stored one
    EXPECT_EQ(inode(), before);

    PB::ensureManifest("anna", "Anna B", "dev2", root.path());
    const auto updated = PB::readManifest("Anna", root.path());
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->name, "Anna B");
    EXPECT_EQ(updated->device, "dev2");
    EXPECT_EQ(updated->slug, "anna");
    EXPECT_EQ(updated->created, created.value("created").toDouble());

    PB::markDirty("Anna", root.path());
    EXPECT_EQ(PB::readManifest("Anna", root.path())->publishedClean, false);
}

TEST(ProfileBundle, UndecodableManifestIsLeftAlone)
{
    TempFolder root;
    const QString path = root.file("profiles/bob.brcprofile/profile.json");
    writeAll(path, "{\"name\": \"Bob\"}");
    PB::ensureManifest("Bob", "Robert", "dev", root.path());
    PB::markDirty("Bob", root.path());
    EXPECT_EQ(readAll(path), "{\"name\": \"Bob\"}");
    EXPECT_EQ(PB::readManifest("Bob", root.path()), std::nullopt);
}

TEST(ProfileBundle, MigrationCopiesOldFoldersLooseFilesAndTheOpenProfile)
{
    TempFolder root;
    writeAll(root.file("profiles/anna/tag-groups.json"), "{\"beach\":\"Places\"}");
    writeAll(root.file("profiles/anna/metadata.json"), "{\"facts\":{}}");
    writeAll(root.file("profiles/anna/tags.json"), "{\"a.mp4\":[\"old\"]}");
    writeAll(root.file("profiles/anna/anna_trained_heads.json"), "{}");
    writeAll(root.file("profiles/anna/sub/inner.json"), "{}");
    writeAll(root.file("profiles/carl/tags.json"), "{}");
    writeAll(root.file("profiles/carl.brcprofile/tags.json"), "{\"kept\":[\"x\"]}");
    writeAll(root.file("profiles/bob.json"), "{\"b.mp4\":[\"bob\"]}");
    writeAll(root.file("profiles/.hidden.json"), "{}");
    writeAll(root.file("profiles/me.json"), "{\"stale\":[\"x\"]}");
    writeAll(root.file("tags.json"), "{\"current.mp4\":[\"now\"]}");
    writeAll(root.file("metadata.json"), "{\"facts\":{\"current.mp4\":[\"2024\"]}}");

    const auto result = PB::migrateToBundles("Me", {{"anna", "Anna"}, {"me", "Me"}}, "dev", root.path());
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.created, (QStringList{"anna", "bob", "me"}));
    EXPECT_EQ(result.skipped, QStringList{"carl"});

    EXPECT_EQ(root.entries("profiles/anna.brcprofile"),
              (QStringList{"headings.json", "heads", "profile.json", "readings.json", "tags.json"}));
    EXPECT_TRUE(QFileInfo::exists(root.file("profiles/anna.brcprofile/heads/anna_trained_heads.json")));
    EXPECT_EQ(PB::readManifest("anna", root.path())->name, "Anna");
    EXPECT_EQ(readAll(root.file("profiles/carl.brcprofile/tags.json")), "{\"kept\":[\"x\"]}");
    EXPECT_EQ(readAll(root.file("profiles/bob.brcprofile/tags.json")), "{\"b.mp4\":[\"bob\"]}");
    EXPECT_FALSE(QFileInfo::exists(root.file("profiles/hidden.brcprofile")));
    // The open profile's loose file is passed over; the support folder's files are current.
    EXPECT_EQ(readAll(root.file("profiles/me.brcprofile/tags.json")), "{\"current.mp4\":[\"now\"]}");
    EXPECT_EQ(readAll(root.file("profiles/me.brcprofile/readings.json")),
              "{\"facts\":{\"current.mp4\":[\"2024\"]}}");
    // Nothing of the old layout is deleted.
    EXPECT_TRUE(QFileInfo::exists(root.file("profiles/anna/tags.json")));
    EXPECT_TRUE(QFileInfo::exists(root.file("tags.json")));

    const QJsonObject marker = readObject(root.file("profiles/.bundles-migrated.json"));
    EXPECT_TRUE(marker.value("ran").toBool());
    EXPECT_EQ(marker.value("skipped").toArray(), QJsonArray{"carl"});

    const auto again = PB::migrateToBundles("Me", {}, "dev", root.path());
    EXPECT_EQ(again, PB::Migration{});
}

// When the marker could not be written, the migration runs again at the next start; by then the
// open profile's bundle holds tags edited since, which the stale support-folder copy must not
// replace.
TEST(ProfileBundle, RepeatedMigrationNeverReplacesCurrentBundleFiles)
{
    TempFolder root;
    writeAll(root.file("tags.json"), "{\"a.mp4\":[\"stale\"]}");
    PB::migrateToBundles("Me", {}, "dev", root.path());
    writeAll(root.file("profiles/me.brcprofile/tags.json"), "{\"a.mp4\":[\"edited since\"]}");
    QFile::remove(root.file("profiles/.bundles-migrated.json"));

    const auto result = PB::migrateToBundles("Me", {}, "dev", root.path());
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(readAll(root.file("profiles/me.brcprofile/tags.json")), "{\"a.mp4\":[\"edited since\"]}");
}

TEST(ProfileBundle, ListBundlesKeepsOnlyBundleFoldersSorted)
{
    TempFolder root;
    QDir().mkpath(root.file("profiles/zed.brcprofile"));
    QDir().mkpath(root.file("profiles/anna.brcprofile"));
    QDir().mkpath(root.file("profiles/old"));
    writeAll(root.file("profiles/file.brcprofile"), "x");
    EXPECT_EQ(PB::listBundles(root.path()), (QStringList{"anna", "zed"}));
    EXPECT_TRUE(PB::listBundles(root.file("nowhere")).isEmpty());
}
