/*
 * Checks how each profile's files are kept in a bundle folder of its own under "profiles": how a
 * name leads to its folder, when the manifest is written, and how files of older layouts are
 * brought in. Each test lays out files in a fresh TempFolder, passes that folder as the root and
 * reads the results back from disk, so tests share no state. Migration copies and leaves a marker
 * that stops the next run, whereas adoptFormerBundle moves a folder and must first establish whose
 * it is. Both have to keep tags already present in a bundle.
 */
#include "library/ProfileBundle.h"

#include "TestSupport.h"
#include "library/TextFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <sys/stat.h>

using namespace brc;
using namespace brc::test;

namespace PB = brc::ProfileBundle;

TEST(ProfileBundle, PathsComeFromTheSlugOfTheName)
{
    // The slug is in lower case with a hyphen for the space; a name that is empty falls back to
    // "unknown".
    EXPECT_EQ(PB::bundlePath("Anna Maria", "/s"), "/s/profiles/anna-maria.brcprofile");
    EXPECT_EQ(PB::bundlePath("", "/s"), "/s/profiles/unknown.brcprofile");
    // Names without a letter or digit each get a folder of their own.
    EXPECT_NE(PB::bundlePath("—?!", "/s"), PB::bundlePath("...", "/s"));
    // The suffix after "unknown-" keeps such names apart from each other and from the nameless
    // profile's plain "unknown".
    EXPECT_TRUE(PB::bundlePath("—?!", "/s").startsWith("/s/profiles/unknown-"));
    TempFolder root;
    // The nameless profile gets its path back, but nothing is written for it, not even the
    // profiles folder.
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
    // A fresh manifest says nothing about publishedClean; the field appears once markDirty sets it
    // to false, as checked at the end.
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

    // "anna" and "Anna" share a slug and so reach the same bundle. The shown name and the device
    // are replaced, while the slug and the creation time must stay.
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
    // This parses as JSON but lacks the other fields, so it does not decode as a manifest. Neither
    // ensureManifest nor markDirty may then write, or they would replace a file whose content they
    // could not read; the bytes must come out unchanged.
    writeAll(path, "{\"name\": \"Bob\"}");
    PB::ensureManifest("Bob", "Robert", "dev", root.path());
    PB::markDirty("Bob", root.path());
    EXPECT_EQ(readAll(path), "{\"name\": \"Bob\"}");
    EXPECT_EQ(PB::readManifest("Bob", root.path()), std::nullopt);
}

TEST(ProfileBundle, MigrationCopiesOldFoldersLooseFilesAndTheOpenProfile)
{
    TempFolder root;
    // An old folder's files change names on the way: tag-groups.json becomes headings.json,
    // metadata.json becomes readings.json, and the trained heads go into a heads folder.
    writeAll(root.file("profiles/anna/tag-groups.json"), "{\"beach\":\"Places\"}");
    writeAll(root.file("profiles/anna/metadata.json"), "{\"facts\":{}}");
    writeAll(root.file("profiles/anna/tags.json"), "{\"a.mp4\":[\"old\"]}");
    writeAll(root.file("profiles/anna/anna_trained_heads.json"), "{}");
    writeAll(root.file("profiles/anna/sub/inner.json"), "{}");
    // carl has both an old folder and a bundle. The bundle wins: carl is reported as skipped, and
    // its tags stay as they are.
    writeAll(root.file("profiles/carl/tags.json"), "{}");
    writeAll(root.file("profiles/carl.brcprofile/tags.json"), "{\"kept\":[\"x\"]}");
    // A loose file named after a profile becomes that bundle's tags.json; one that starts with a
    // dot is passed over.
    writeAll(root.file("profiles/bob.json"), "{\"b.mp4\":[\"bob\"]}");
    writeAll(root.file("profiles/.hidden.json"), "{}");
    writeAll(root.file("profiles/me.json"), "{\"stale\":[\"x\"]}");
    writeAll(root.file("tags.json"), "{\"current.mp4\":[\"now\"]}");
    writeAll(root.file("metadata.json"), "{\"facts\":{\"current.mp4\":[\"2024\"]}}");

    // The first argument is the open profile, and the map gives the shown name for a slug. bob is
    // missing from the map and is migrated all the same.
    const auto result = PB::migrateToBundles("Me", {{"anna", "Anna"}, {"me", "Me"}}, "dev", root.path());
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.created, (QStringList{"anna", "bob", "me"}));
    EXPECT_EQ(result.skipped, QStringList{"carl"});

    // The list is complete, so it also shows that the subfolder "sub" was not copied and that a
    // manifest was made.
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

    // The marker records the outcome in the profiles folder, where its leading dot keeps it from
    // being taken for a loose profile.
    const QJsonObject marker = readObject(root.file("profiles/.bundles-migrated.json"));
    EXPECT_TRUE(marker.value("ran").toBool());
    EXPECT_EQ(marker.value("skipped").toArray(), QJsonArray{"carl"});

    // The marker is found, so nothing runs and the result equals a default Migration, although the
    // old folders are all still there.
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
    // Removing the marker stands for the run that could not write it.
    QFile::remove(root.file("profiles/.bundles-migrated.json"));

    const auto result = PB::migrateToBundles("Me", {}, "dev", root.path());
    // The run does take place, so the edited tags survive because existing files are kept, not
    // because the migration was passed over.
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(readAll(root.file("profiles/me.brcprofile/tags.json")), "{\"a.mp4\":[\"edited since\"]}");
}

TEST(ProfileBundle, ListBundlesKeepsOnlyBundleFoldersSorted)
{
    // zed is made before anna, so the expected order has to come from sorting. "old" lacks the
    // suffix and file.brcprofile is a file, so neither is listed; a root that does not exist gives
    // an empty list.
    TempFolder root;
    QDir().mkpath(root.file("profiles/zed.brcprofile"));
    QDir().mkpath(root.file("profiles/anna.brcprofile"));
    QDir().mkpath(root.file("profiles/old"));
    writeAll(root.file("profiles/file.brcprofile"), "x");
    EXPECT_EQ(PB::listBundles(root.path()), (QStringList{"anna", "zed"}));
    EXPECT_TRUE(PB::listBundles(root.file("nowhere")).isEmpty());
}

// Earlier versions gave every name without a letter or digit the folder "unknown" (the nameless
// profile's), never cut long names, and took names as written. Such a profile takes its earlier
// folder over only when that folder is surely its own.
TEST(ProfileBundle, AProfileTakesOverTheFolderAnEarlierVersionMadeForItWhenSurelyItsOwn)
{
    using Outcome = PB::FormerBundle::Outcome;
    // Ten characters 23 times make 230, less the trailing space that is trimmed. With
    // ".brcprofile" the former folder's name has 240 bytes, still within the usual 255-byte limit
    // of a Linux file name, so the test can create it.
    const QString longName = QString("Long name ").repeated(23); // a slug of 229 bytes
    struct Case {
        const char* what;
        QString name;
        QString formerFolder;               // as earlier versions named it
        std::optional<QByteArray> manifest; // the earlier folder's profile.json; none: no file
        QStringList others;
        QByteArray newTags; // tags.json in the profile's folder now; empty: no folder
        Outcome outcome;
    };
    // The slug is "unknown" whatever the name, so the slug check after a move proves that the
    // takeover rewrote the manifest.
    const auto manifestOf = [](const QString& name) {
        PB::Manifest m;
        m.name = name;
        m.slug = "unknown";
        m.device = "dev";
        return QJsonDocument(m.toJson()).toJson();
    };
    // A folder is taken over when its record bears this very name and no other profile could have
    // used it. A record with another name gives none. Without a readable record "unknown" may be
    // the nameless profile's, and with "" or "?!" among the others it may be shared, so it is left
    // alone. The long name needs no record. A present folder blocks the move once it holds tags,
    // but not with "{}".
    const Case cases[] = {
        {"its own by its record", "...", "unknown", manifestOf("..."), {"Anna"}, {}, Outcome::moved},
        {"a long name without a record",
         longName,
         longName.toLower().trimmed().replace(' ', '-'),
         std::nullopt,
         {},
         {},
         Outcome::moved},
        {"a name written decomposed",
         "Jose\u0301",
         "jose\u0301",
         manifestOf("Jose\u0301"),
         {},
         {},
         Outcome::moved},
        {"another profile's by its record", "...", "unknown", manifestOf("Unknown"), {}, {}, Outcome::none},
        {"the nameless profile's", "...", "unknown", std::nullopt, {}, {}, Outcome::leftAlone},
        {"shared with the nameless profile",
         "...",
         "unknown",
         manifestOf("..."),
         {""},
         {},
         Outcome::leftAlone},
        {"shared with another letterless name",
         "...",
         "unknown",
         manifestOf("..."),
         {"?!"},
         {},
         Outcome::leftAlone},
        {"a record that cannot be read",
         "...",
         "unknown",
         QByteArray("{\"name\": "),
         {},
         {},
         Outcome::leftAlone},
        {"an empty folder made for it since", "...", "unknown", manifestOf("..."), {}, "{}", Outcome::moved},
        {"its folder holds tags already",
         "...",
         "unknown",
         manifestOf("..."),
         {},
         R"({"/v/b.mp4": ["new"]})",
         Outcome::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder root;
        const QString former = root.file("profiles/" + c.formerFolder + ".brcprofile");
        const QString current = PB::bundlePath(c.name, root.path());
        // Were both paths the same, the checks on what moved would prove nothing.
        ASSERT_NE(former, current);
        writeAll(former + "/tags.json", "{\"/v/a.mp4\": [\"old\"]}");
        if (c.manifest)
            writeAll(former + "/profile.json", *c.manifest);
        if (!c.newTags.isEmpty()) {
            writeAll(current + "/tags.json", c.newTags);
            writeAll(current + "/profile.json", manifestOf(c.name));
        }

        const PB::FormerBundle result = PB::adoptFormerBundle(c.name, c.others, root.path());
        EXPECT_EQ(result.outcome, c.outcome);
        const bool moved = c.outcome == Outcome::moved;
        // This is a move, not a copy: the former tags are gone afterwards, and in the other
        // outcomes they must still be there.
        EXPECT_EQ(QFileInfo::exists(former + "/tags.json"), !moved);
        // Without a move the present folder keeps what it had; where newTags is empty no such file
        // was written, and readAll is expected to return nothing.
        const QByteArray expected = moved ? QByteArray("{\"/v/a.mp4\": [\"old\"]}") : c.newTags;
        EXPECT_EQ(readAll(current + "/tags.json"), expected);
        // The long name had no record to carry over, so its manifest is not checked.
        if (moved && c.manifest) {
            const auto manifest = PB::readManifest(c.name, root.path());
            ASSERT_TRUE(manifest);
            EXPECT_EQ(manifest->slug, slugify(c.name));
            EXPECT_EQ(manifest->name, c.name);
        }
        // When the folder is left alone, the result has to let the user sort it out by hand: it
        // gives the former path, and its reason names the folder the profile uses now.
        if (c.outcome == Outcome::leftAlone) {
            EXPECT_EQ(result.from, former);
            EXPECT_TRUE(result.reason.contains(QFileInfo(current).fileName()));
        }
    }
}
