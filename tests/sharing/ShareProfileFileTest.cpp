// The profile file another device leaves in its folder on a share: read by the program's one
// strict reader, like every other file. What it cannot read is still a claim on the folder.

#include "TestSupport.h"
#include "sharing/ShareFiles.h"
#include "sharing/ShareLayout.h"

#include <QFile>

using namespace brc;
using namespace brc::test;

// Found by the printer through QString, the claim's own text.
void PrintTo(const FolderClaim& claim, std::ostream* out)
{
    if (!claim)
        *out << "unreadable: " << claim.error().toStdString();
    else if (!*claim)
        *out << "no claim";
    else
        *out << "named " << (*claim)->toStdString();
}

// Text that a lenient reader would take for a name was counted as no claim at all, and the folder
// as nobody's.
TEST(ShareProfileFile, AnotherDevicesProfileFileIsReadStrictlyAndWhatDoesNotReadIsAClaim)
{
    struct Case {
        const char* what;
        std::optional<QByteArray> text; // none: no file
        FolderClaim claim;
    };
    const QString noDecode = "it does not decode";
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"a name", R"({"name": "Anna"})", QStringLiteral("Anna")},
        {"the same name twice", R"({"name": "bob", "name": "bob"})", QStringLiteral("bob")},
        {"a lone surrogate", R"({"name": "An\ud800na"})", std::unexpected(noDecode)},
        {"a control character", "{\"name\": \"An\x01na\"}", std::unexpected(noDecode)},
        {"no JSON", "Anna", std::unexpected(noDecode)},
        {"trailing bytes", R"({"name": "bob"} x)", std::unexpected(noDecode)},
        {"a comment", "{\"name\": \"bob\"} // mine", std::unexpected(noDecode)},
        {"no name", R"({"nom": "bob"})", std::unexpected(QString("it names no profile"))},
        {"a name that is no text", R"({"name": 7})", std::unexpected(QString("it names no profile"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.text)
            writeAll(folder.file(QLatin1String(share::profileFileName)), *c.text);
        EXPECT_EQ(profileNamedIn(folder.path()), c.claim);
    }

    TempFolder folder;
    writeAll(folder.file("elsewhere.json"), R"({"name": "Anna"})");
    ASSERT_TRUE(
        QFile::link(folder.file("elsewhere.json"), folder.file(QLatin1String(share::profileFileName))));
    EXPECT_EQ(profileNamedIn(folder.path()), FolderClaim(std::unexpected(QString("it is a symbolic link"))));
}

// A claim that cannot be read keeps every profile out, and is never written over; a folder with no
// claim is claimed.
TEST(ShareProfileFile, OnlyAFolderWithNoProfileFileIsClaimed)
{
    TempFolder folder;
    EXPECT_EQ(claimProfileFolder(folder.path(), "Anna"), FolderClaim(QStringLiteral("Anna")));
    EXPECT_EQ(profileNamedIn(folder.path()), FolderClaim(QStringLiteral("Anna")));
    EXPECT_EQ(passedOverText(claimProfileFolder(folder.path(), "anna"), ".Brindlecast/anna", "anna"),
              std::nullopt);

    const QString file = folder.file(QLatin1String(share::profileFileName));
    writeAll(file, R"({"name": "bob"} x)");
    const FolderClaim damaged = claimProfileFolder(folder.path(), "Anna");
    EXPECT_EQ(damaged, FolderClaim(std::unexpected(QString("it does not decode"))));
    EXPECT_EQ(readAll(file), R"({"name": "bob"} x)");
    EXPECT_EQ(
        passedOverText(damaged, ".Brindlecast/anna", "Anna"),
        QString("the folder .Brindlecast/anna is claimed by a profile file that cannot be read (it does "
                "not decode); nothing is taken in from it or published into it until that file can be "
                "read"));
}
