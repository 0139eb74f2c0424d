// The profile file another device leaves in its folder on a share: read by the program's one
// strict reader, like every other file.

#include "TestSupport.h"
#include "sharing/ShareFiles.h"
#include "sharing/ShareLayout.h"

using namespace brc;
using namespace brc::test;

// Text that a lenient reader would take names no owner: the folder counts as nobody's.
TEST(ShareProfileFile, AnotherDevicesProfileFileIsReadStrictly)
{
    struct Case {
        const char* what;
        QByteArray text;
        std::optional<QString> owner;
    };
    const Case cases[] = {
        {"a name", R"({"name": "Anna"})", QStringLiteral("Anna")},
        {"a lone surrogate", R"({"name": "An\ud800na"})", std::nullopt},
        {"a control character", "{\"name\": \"An\x01na\"}", std::nullopt},
        {"no JSON", "Anna", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        writeAll(folder.file(QLatin1String(share::profileFileName)), c.text);
        EXPECT_EQ(profileNamedIn(folder.path()), c.owner);
    }
}
