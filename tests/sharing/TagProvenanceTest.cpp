// Which of a video's tags came from its file's metadata, compared exactly.

#include "library/TagProvenance.h"

#include "SharingHarness.h"

using namespace brc;
using namespace brc::test;

// Runs a table of cases through TagProvenance::metadataTags, giving each a video key, its tag list
// and the recorded origins, and compares the result as text. The tag list sets the order and the
// origins only filter it.
TEST(TagProvenance, TheRecordedTagsOfAVideoInTheOrderOfItsList)
{
    using Origins = QHash<QString, QHash<QString, TagProvenance::Origin>>;
    const auto meta = TagProvenance::Origin::metadata;
    const Origins origins{{"Media/a.mov", {{"2019", meta}, {"Paris", meta}}},
                          {"Media/b.mov", {{"Paris", meta}}}};
    struct Case {
        QString key;
        QStringList tags;
        Origins origins;
        QStringList expected;
    };
    // "paris" does not match the recorded "Paris", and a key without a record, like an empty
    // record, yields nothing.
    const Case cases[] = {
        {"Media/a.mov", {"Beach", "2019", "Paris"}, origins, {"2019", "Paris"}},
        {"Media/a.mov", {"Paris", "2019"}, origins, {"Paris", "2019"}},
        {"Media/b.mov", {"paris", "Beach"}, origins, {}},
        {"Media/c.mov", {"Paris"}, origins, {}},
        {"Media/a.mov", {"Paris"}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(TagProvenance::metadataTags(c.key, c.tags, c.origins)), show(c.expected))
            << c.key.toStdString() << " " << show(c.tags);
}
