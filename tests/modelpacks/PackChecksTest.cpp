// Checks of downloaded catalogues: descriptors against this program, entries, install paths and
// download addresses. Every failure has its exact text.

#include "modelpacks/PackChecks.h"

#include "PackFixtures.h"
#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <limits>

using namespace brc;
using namespace brc::test;

namespace {

// Gives an empty text for success, so an empty expectation in the tables below means that the
// check must pass.
template <class T> QString failureText(const PackResult<T>& result)
{
    return result ? QString() : result.error().text();
}

// Most list errors share this start. Two do not and are spelled out in full: a catalogue for a
// newer app, and an address without HTTPS.
const QString invalid = QStringLiteral("the download list is invalid: ");

} // namespace

TEST(PackChecks, CompatibilityProblems)
{
    const QString arch = hostPlatform().architecture;
    struct Case {
        // Applied to a valid descriptor, so each case states just what differs from a compatible
        // pack.
        std::function<void(ModelPackDescriptor&)> change;
        // The feature the pack is wanted for, which may differ from the one its descriptor was
        // made for.
        QString feature;
        // The version of the program to compare with, passed in so that the results do not depend
        // on the build.
        QString version;
        QString expected; // empty: compatible
    };
    const QString newer = "This model pack needs a newer app.";
    const QString adapter = "This app does not support the pack\u2019s model adapter.";
    const QString architecture = "This model pack does not support this computer\u2019s architecture.";
    const QString badVersion = "The model pack has an invalid app version requirement.";
    // Missing version parts count as zero, so a minimum of 14 accepts 14.0.0 and 14.0.1 does not.
    // Parts are compared from the left: 13.9.9 is below 14.0.0. A minimum of twenty nines does not
    // fit 64 bits and is reported as invalid, not as a very new version. Architecture names must
    // match exactly, including case.
    const std::vector<Case> cases{
        {[](auto&) {}, "tags", "0.1.0", ""},
        {[](auto& p) {
             // Version and adapter are both wrong here, and the newer-app message must win: the
             // fields of a newer form cannot be judged.
             p.version = 2;
             p.adapter = "x";
         },
         "tags", "0.1.0", newer},
        {[](auto& p) { p.adapter = *expectedAdapter("tags"); }, "speech", "0.1.0", adapter},
        {[](auto&) {}, "Tags", "0.1.0", adapter},
        {[](auto& p) { p.architectures = {"arm64"}; }, "tags", "0.1.0", architecture},
        {[](auto& p) { p.architectures = {"X86_64"}; }, "tags", "0.1.0", architecture},
        {[](auto& p) { p.minimumMacOS = "14"; }, "tags", "14.0.0", ""},
        {[](auto& p) { p.minimumMacOS = "14.0.1"; }, "tags", "14.0.0",
         "This model pack requires Brindlecast 14.0.1 or later."},
        {[](auto& p) { p.minimumMacOS = "13.9.9"; }, "tags", "14.0.0", ""},
        {[](auto& p) { p.minimumMacOS = "14.0.0.1"; }, "tags", "14.0.0", badVersion},
        {[](auto& p) { p.minimumMacOS = "v14"; }, "tags", "14.0.0", badVersion},
        {[](auto& p) { p.minimumMacOS = "14..1"; }, "tags", "14.0.0", badVersion},
        {[](auto& p) { p.minimumMacOS = ""; }, "tags", "14.0.0", badVersion},
        {[](auto& p) { p.minimumMacOS = " 14"; }, "tags", "14.0.0", badVersion},
        {[](auto& p) { p.minimumMacOS = "99999999999999999999"; }, "tags", "14.0.0", badVersion},
    };
    for (const Case& c : cases) {
        // "Tags" gets the descriptor for tags, so the spelling of the requested feature is the one
        // thing wrong in that case.
        ModelPackDescriptor pack = makeDescriptor(c.feature == "Tags" ? "tags" : c.feature);
        if (c.feature == "speech")
            pack = makeDescriptor("speech");
        c.change(pack);
        const auto problem = pack.compatibilityProblem(c.feature, arch, c.version);
        EXPECT_EQ(problem.value_or(QString()), c.expected) << pack.minimumMacOS.toStdString();
    }
}

TEST(PackChecks, BundleRules)
{
    // 100 characters is the longest ID allowed; the case with one more is refused.
    const QString id100(100, u'a');
    struct Case {
        AIBundle bundle;
        QString expected;
    };
    const auto withAsset = [](AIBundleAsset asset) { return makeBundle("p", "tags", {asset}); };
    AIBundleAsset upper = makeAsset("tags/u");
    // Catalogue checksums may be upper case, unlike the digest in the installed model's marker.
    upper.sha256 = sha64.toUpper();
    AIBundleAsset short63 = makeAsset("tags/s");
    // 63 digits: one short of a SHA-256.
    short63.sha256.chop(1);
    ModelPackDescriptor blankModel = makeDescriptor();
    // A model ID of nothing but white space counts as missing.
    blankModel.modelID = " \n";
    ModelPackDescriptor twice = makeDescriptor();
    twice.architectures = {"x86_64", "x86_64"};
    // The sizes are summed over the bundle with a check for overflow: the largest 64-bit number
    // passes alone, but adding 1 byte must be reported and not wrap to a negative total. "tags/a"
    // and "tags/A/b" collide because case is ignored and the first would have to be both a file
    // and the folder of the second.
    const std::vector<Case> cases{
        {makeBundle(id100), ""},
        {makeBundle(id100 + "a"), invalid + "invalid bundle ID or empty asset list"},
        {makeBundle("a.b"), invalid + "invalid bundle ID or empty asset list"},
        {makeBundle("a b"), invalid + "invalid bundle ID or empty asset list"},
        {makeBundle("caf\u00e9"), invalid + "invalid bundle ID or empty asset list"},
        {[&] {
             // makeBundle without assets still gives a bundle that passes, as the first case
             // shows, so the list has to be emptied afterwards.
             auto b = makeBundle("p");
             b.assets.clear();
             return b;
         }(),
         invalid + "invalid bundle ID or empty asset list"},
        {withAsset(upper), ""},
        {withAsset(short63), invalid + "invalid checksum or size: tags/s"},
        {withAsset(makeAsset("tags/z", 0)), invalid + "invalid checksum or size: tags/z"},
        {makeBundle("p", "tags",
                    {makeAsset("tags/a", std::numeric_limits<std::int64_t>::max()), makeAsset("tags/b", 1)}),
         invalid + "asset sizes overflow"},
        {withAsset(makeAsset("tags/h", 1, "http://example.org/x")),
         "the catalogue lists a download address that is not a URL with secure HTTPS: http://example.org/x"},
        {withAsset(makeAsset("tags/../x")), invalid + "unsafe model install path: tags/../x"},
        {makeBundle("p", "tags", {makeAsset("tags/a"), makeAsset("tags/A/b")}),
         invalid + "overlapping model install paths: tags/A/b"},
        {makeBundle("p", "tags", {}, blankModel), invalid + "incomplete model pack metadata: p"},
        {makeBundle("p", "tags", {}, twice), invalid + "incomplete model pack metadata: p"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureText(validateBundle(c.bundle)), c.expected) << c.bundle.id.left(20).toStdString();
}

TEST(PackChecks, InstallPaths)
{
    // The second text is the reason, to which the prefix and the path are added below. Reserved
    // names are found in any letter case and also in folders on the way, as "x.PREVIOUS/y" shows.
    // The downloads folder itself is reported as reserved, but a path inside it as unsafe.
    const std::vector<std::pair<QString, QString>> cases{
        {"tags/model.mlmodelc", ""},
        {"Models/x", "unsafe model install path: "},
        {"tags", "unsafe model install path: "},
        {"tags/", "unsafe model install path: "},
        {"tags//x", "unsafe model install path: "},
        {"tags/./x", "unsafe model install path: "},
        {"tags/../x", "unsafe model install path: "},
        {"tags/a\\b", "unsafe model install path: "},
        {"tags/a\tb", "unsafe model install path: "},
        {"models/downloads", "reserved model install path: "},
        {"models/downloads/x", "unsafe model install path: "},
        {"models/Downloads/x", "unsafe model install path: "},
        {"tags/x.partial", "reserved staging name in model install path: "},
        {"tags/x.PREVIOUS/y", "reserved transaction name in model install path: "},
        {"models/receipts/x.json", "reserved transaction name in model install path: "},
        {"models/selected.json", "reserved model-choice name in model install path: "},
        {"tags/installed.digest", "reserved space-identity name in model install path: "},
        {"models/packs/x", "reserved kept-version path: "},
    };
    for (const auto& [path, reason] : cases)
        EXPECT_EQ(failureText(reservedInstallPathProblem(path)),
                  reason.isEmpty() ? QString() : invalid + reason + path)
            << path.toStdString();
}

TEST(PackChecks, OverlapComparesComposedAndLowerCased)
{
    // The same list goes through all the calls and collects the keys of accepted paths, so the
    // order of the calls matters.
    QStringList keys;
    EXPECT_TRUE(checkInstallPathOverlap("tags/a", keys));
    // Paths are compared by whole parts: "tags/ab" merely starts with the same letters as "tags/a"
    // and is no overlap.
    EXPECT_TRUE(checkInstallPathOverlap("tags/ab", keys));
    // Here "tags/a" is already taken as an install target, so nothing may be installed beneath it.
    EXPECT_FALSE(checkInstallPathOverlap("tags/a/b", keys));
    EXPECT_TRUE(checkInstallPathOverlap("tags/caf\u00e9", keys));
    EXPECT_EQ(failureText(checkInstallPathOverlap("tags/CAFE\u0301", keys)),
              invalid + "overlapping model install paths: tags/CAFE\u0301");
}

TEST(PackChecks, CatalogueRules)
{
    EXPECT_EQ(failureText(validateCatalogue(0, {})), invalid + "unsupported catalog version");
    EXPECT_EQ(
        failureText(validateCatalogue(2, {})),
        "the download list was written for a newer version of the app (v2) \u2014 ignoring it rather than "
        "guessing");
    // A list without bundles is valid.
    EXPECT_EQ(failureText(validateCatalogue(1, {})), QString());
    // The duplicate is named before the second entry is checked at all.
    AIBundle broken = makeBundle("a");
    // Without assets this entry would fail its own check with another text, which makes the order
    // of the two checks visible.
    broken.assets.clear();
    EXPECT_EQ(failureText(validateCatalogue(1, {makeBundle("a"), broken})),
              invalid + "duplicate bundle ID: a");
    // Bundle IDs differ by case, unlike install paths. The second bundle needs its own path, or
    // the overlap would be reported instead.
    EXPECT_EQ(failureText(validateCatalogue(
                  1, {makeBundle("a"), makeBundle("A", "tags", {makeAsset("tags/other")})})),
              QString());
    // Overlaps are looked for across bundles too, since both would install into the same folder
    // tree.
    EXPECT_EQ(failureText(validateCatalogue(1, {makeBundle("a", "tags", {makeAsset("tags/same")}),
                                                makeBundle("b", "tags", {makeAsset("tags/Same")})})),
              invalid + "overlapping model install paths: tags/Same");
}

TEST(PackChecks, DownloadAddresses)
{
    // The scheme may be in upper case, and a port and a query are allowed.
    EXPECT_TRUE(secureDownloadURL("HTTPS://example.org:8443/x?y=1"));
    // Refused are plain HTTP, a user name, a fragment, a missing host, other schemes, and local
    // files when no local catalogue is given.
    for (const char* refused :
         {"http://example.org/x", "https://user@example.org/x", "https://example.org/x#f", "https:///x",
          "ftp://example.org/x", "/local/file", "file:///tmp/x"})
        EXPECT_FALSE(secureDownloadURL(refused)) << refused;

    // A catalogue read from a local folder may name files inside that folder, and only those.
    const QUrl local = QUrl::fromLocalFile("/srv/packs/ai-bundles.json");
    EXPECT_TRUE(secureDownloadURL("file:///srv/packs/tags.zip", local));
    // Subfolders of the catalogue's folder are allowed.
    EXPECT_TRUE(secureDownloadURL("file:///srv/packs/sub/tags.zip", local));
    EXPECT_FALSE(secureDownloadURL("file:///srv/other/tags.zip", local));
    // The ".." is resolved before comparing, which gives /srv/other and so lies outside.
    EXPECT_FALSE(secureDownloadURL("file:///srv/packs/../other/tags.zip", local));
    // A bare prefix comparison would accept this one; the folder name has to end where /srv/packs
    // ends.
    EXPECT_FALSE(secureDownloadURL("file:///srv/packsx/tags.zip", local));
    // A file address that names a host is refused even though its path would fit.
    EXPECT_FALSE(secureDownloadURL("file://host/srv/packs/tags.zip", local));
    // A catalogue that came over HTTPS may not point at files on this computer.
    EXPECT_FALSE(
        secureDownloadURL("file:///srv/packs/tags.zip", QUrl("https://example.org/ai-bundles.json")));
}

TEST(PackChecks, InstallPathsOnDisk)
{
    TempFolder temp;
    const QString support = temp.file("support");
    QDir().mkpath(support + "/tags");
    // The support folder may be reached through a link.
    QFile::link(support, temp.file("linked"));
    // The result is built on the real folder, so a link leading to the support folder is followed,
    // while links below it are refused.
    const auto resolved = validateInstallPath("tags/a.mlmodelc", temp.file("linked"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, QFileInfo(support).canonicalFilePath() + "/tags/a.mlmodelc");

    // A link on the way, even a dangling one, refuses the path.
    QFile::link("/nonexistent", support + "/tags/dangling");
    EXPECT_EQ(failureText(validateInstallPath("tags/dangling/x", support)),
              invalid + "symlink in model install path: tags/dangling/x");
    // The real folder has to go first, as the link made next takes its name.
    QDir(support + "/tags").removeRecursively();
    // The target exists this time, so the refusal does not depend on the link being broken.
    QFile::link(temp.path(), support + "/tags");
    EXPECT_EQ(failureText(validateInstallPath("tags/a", support)),
              invalid + "symlink in model install path: tags/a");
    // The link named tags does not matter for a path that does not pass through it, and the models
    // folder need not exist yet.
    EXPECT_TRUE(validateInstallPath("models/a", support));
}

TEST(PackChecks, VersionNumbers)
{
    // The result has three numbers, with missing ones set to zero, so versions of different length
    // can be compared directly.
    EXPECT_EQ(parseVersionNumbers("14"), (std::array<std::int64_t, 3>{14, 0, 0}));
    EXPECT_EQ(parseVersionNumbers("14.2.1"), (std::array<std::int64_t, 3>{14, 2, 1}));
    // A fourth part, an empty part, a sign and a space are all refused. So is the Arabic digit
    // one, which counts as a digit in Unicode but is not one of 0 to 9.
    for (const char* bad : {"", "1.2.3.4", "1..2", "+1", "1 ", "\u0661"})
        EXPECT_FALSE(parseVersionNumbers(QString::fromUtf8(bad))) << bad;
}
