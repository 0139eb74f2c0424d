// Every way a person puts one tag on a video holds it to the same limit: a video that already
// carries 1,000 tags takes no more, keeps its list, and the user reads why in a notice.

#include "app/WindowHarness.h"
#include "library/TagLimits.h"
#include "suggestions/SuggestionStore.h"
#include "ui/playlist/LookAlikeSearch.h"

#include <functional>

using namespace brc;
using namespace brc::test;

namespace {

// Puts tags on one video through a table of five ways, each a callable that takes a tag name, and
// runs the same two steps on each. The clip starts one tag short of maxTagsPerVideo, so "Extra"
// fits and "More" has to be refused with the notice listed for that way. The helpers reach the tag
// panel's model by name through Qt's meta-object system and read stored verdicts from the
// suggestion store. Library, player and notice are shared by all rounds, so a round resets the
// tags first and dismisses its notice last.
class TaggingWithinLimits : public WindowHarness {
protected:
    // Null while no item named "tagPanel" is shown, which lets the test wait for the panel by
    // polling this.
    QObject* panelModel()
    {
        QQuickItem* panel = shownUnder(window->contentItem(), "tagPanel");
        return panel ? panel->parentItem()->property("model").value<QObject*>() : nullptr;
    }
    // A failed assertion here leaves this helper, not the test that called it. invokeMethod
    // returns false when the model has no invokable method of that name taking a QString.
    void invoke(const char* method, const QString& tag)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(panelModel(), method, Q_ARG(QString, tag)));
    }
    // False both when the video has no record and when its record holds no verdict on the tag.
    bool verdictOn(const QString& path, const QString& tag)
    {
        const auto record = ai().suggestionStore()->byVideo().constFind(videoKey(path));
        return record != ai().suggestionStore()->byVideo().cend() && record->verdicts.contains(tag);
    }
};

} // namespace

TEST_F(TaggingWithinLimits, EveryWayOfAddingOneTagStopsAtAThousandOnAVideoAndSaysSo)
{
    const QString clip = support.file("videos/full.mp4");
    const QString other = support.file("videos/other.mp4");
    ASSERT_TRUE(makeClip(clip, 1));
    ASSERT_TRUE(makeClip(other, 1));
    QStringList held;
    // With a limit of 1,000 this makes tag0 to tag998, 999 tags, which leaves room for exactly
    // one.
    for (int i = 0; i < maxTagsPerVideo - 1; ++i)
        held.append(QStringLiteral("tag%1").arg(i));
    app().setShowTagPanel(true);

    const QString manyText =
        "Too many tags | A video can have at most 1,000 tags; “More” was not added to “full.mp4”.";
    struct Way {
        const char* name;
        std::function<void(const QString& tag)> add;
        QString refusal;
        bool keepsTheQuestion = false; // a refused suggestion or look-alike stays to be answered
    };
    const std::vector<Way> ways = {
        {"a tag chip", [&](const QString& tag) { invoke("tagTargets", tag); }, manyText},
        {"an accepted suggestion", [&](const QString& tag) { invoke("acceptSuggestion", tag); }, manyText,
         true},
        {"a person chip", [&](const QString& tag) { invoke("togglePersonTag", tag); }, manyText},
        {"an accepted look-alike",
         [&](const QString& tag) {
             // accept() is given a video key and no tag, so the tag has to come from the player;
             // it must have reached the tag's playlist before the search is used.
             player().openTag(tag);
             ASSERT_TRUE(waitUntil([&] { return player().tagName() == tag; }));
             LookAlikeSearch search(library(), ai(), player());
             search.accept(videoKey(clip));
         },
         manyText, true},
        {"typed",
         [&](const QString& tag) {
             // The typed text goes in as a property and is then applied without an argument. Its
             // refusal names the total it would reach: 1,000 held plus one is 1001.
             panelModel()->setProperty("typed", tag);
             ASSERT_TRUE(QMetaObject::invokeMethod(panelModel(), "applyTyped"));
         },
         "Too many tags | A video can have at most 1,000 tags; these would give “full.mp4” 1001."},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Takes the clip back to 999 tags, without the "Extra" that the previous way added.
        library().setTags(held, clip);
        library().setTags({"Extra", "More"}, other); // the tags' own playlists
        library().saveTags();
        player().openPaths({clip});
        ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip && panelModel(); }));

        // With room for one more, the way adds it.
        way.add("Extra");
        EXPECT_EQ(library().getTags(clip).size(), maxTagsPerVideo);
        EXPECT_TRUE(library().hasTag(clip, "Extra"));
        // Also shows that nothing is left over from the previous round's refusal.
        EXPECT_EQ(notice(), QString());

        // Full: nothing changes, and the user is told.
        player().openPaths({clip});
        // The look-alike way moved the player to the playlist of "Extra", so the clip has to be
        // current again before "More" is tried.
        ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
        way.add("More");
        EXPECT_EQ(library().getTags(clip).size(), maxTagsPerVideo);
        EXPECT_FALSE(library().hasTag(clip, "More"));
        EXPECT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
        EXPECT_EQ(notice(), way.refusal);
        if (way.keepsTheQuestion) {
            // A stored verdict would count the question as answered although the video never got
            // the tag.
            EXPECT_FALSE(verdictOn(clip, "More")) << "answered although the tag was refused";
        }
        app().dismissNotice();
    }
}
