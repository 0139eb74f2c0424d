/*
 * Exercises the helpers of library/Support.h: parsing settings text, choosing the support folder,
 * star labels, video extensions, the profile status line and the shared profile slug. The larger
 * tests walk a table of cases, and SCOPED_TRACE names the row that failed. Folder and status-line
 * tests pass in the environment value, home and clock as arguments, so their results don't depend
 * on the machine. The install, login-user and slug tests use the process's real state instead, and
 * the slug test puts back what it changed.
 */
#include "library/Support.h"

#include <QDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace brc {
namespace {

// GoogleTest prints a std::string as plain text when a comparison fails, so texts are compared in
// this form. A null and an empty QString both become "".
std::string str(const QString& text)
{
    return text.toStdString();
}

// Copies into an ordered map, so that comparing and printing don't depend on the order in which
// SettingsMap iterates.
std::map<std::string, std::string> sorted(const SettingsMap& settings)
{
    std::map<std::string, std::string> entries;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        entries[str(it.key())] = str(it.value());
    return entries;
}

TEST(SupportSettings, ParsesLines)
{
    struct Case {
        const char* name;
        // Raw bytes rather than QString, because some rows are deliberately not valid UTF-8.
        QByteArray text;
        std::map<std::string, std::string> expected;
    };
    // Blanks are cut from both sides of key and value, but only the key is lower-cased. "a=b=c"
    // splits at the first sign into "a" and "b=c". One invalid byte discards the whole text, even
    // a good line before it. When adding rows, mind that a \x escape swallows any hex digits that
    // follow it.
    const std::vector<Case> cases{
        {"blanks around key and value", "Support =  ~/Media Lib  \n", {{"support", "~/Media Lib"}}},
        {"key lower-cased, value kept", "MODE = Python\n", {{"mode", "Python"}}},
        {"comment line", "#support=/x\n", {}},
        {"indented comment line", " \t# support=/x\n", {}},
        {"hash after the start belongs to the value",
         "rank = normalized # later\n",
         {{"rank", "normalized # later"}}},
        {"no equals sign", "support\n", {}},
        {"no value", "support=\n", {}},
        {"blank value", "support =  \t\n", {}},
        {"no key", "=x\n", {}},
        {"first equals sign splits", "a=b=c\n", {{"a", "b=c"}}},
        {"later line wins", "support=/one\nSUPPORT=/two\n", {{"support", "/two"}}},
        {"unknown keys kept", "colour=blue\nmode=python", {{"colour", "blue"}, {"mode", "python"}}},
        {"empty and blank lines skipped", "\n\n   \nmode=python\n\n", {{"mode", "python"}}},
        {"unicode space separators are blanks",
         "\xc2\xa0mode\xe3\x80\x80=\xe2\x80\x83python\xc2\xa0\n",
         {{"mode", "python"}}},
        {"carriage return is no blank", "mode=python\r\n", {{"mode", "python\r"}}},
        {"non-ASCII key lower-cased", "\xc3\x84RGER=Ja\n", {{"\xc3\xa4rger", "Ja"}}},
        {"byte order mark ignored", "\xef\xbb\xbfmode=python\n", {{"mode", "python"}}},
        {"empty text", "", {}},
        {"not valid UTF-8", "mode=python\nsupport=/x\xff\n", {}},
        {"truncated UTF-8 sequence", "mode=python\nsupport=\xc3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole map, so a key that should have been dropped fails the row as much as
        // a missing one.
        EXPECT_EQ(sorted(parseSettingsText(c.text)), c.expected);
    }
}

TEST(SupportFolder, ResolvesFromEnvironmentSettingsAndHome)
{
    const QString home = QStringLiteral("/home/anna");
    const QString fallback = QStringLiteral("/home/anna/.local/share/Brindlecast");
    // An installed program hands in the parsed settings file; one run from the build tree hands
    // in no settings at all, which the "not installed" cases stand for.
    struct Case {
        const char* name;
        std::optional<QString> env;
        QByteArray settingsText;
        QString expected;
    };
    // The order of choice is a non-empty environment value, then the "support" setting, then the
    // fallback under home. Only the setting has its tilde expanded, and only as "~" alone or
    // before a slash: "~/Media Lib" becomes "/home/anna/Media Lib", while "~bob/x" stays as
    // written.
    const std::vector<Case> cases{
        {"environment wins over settings", "/tmp/brc", "support = /srv/lib\n", "/tmp/brc"},
        {"environment wins when not installed", "/tmp/brc", "", "/tmp/brc"},
        {"environment taken literally", "~/x", "", "~/x"},
        {"empty environment counts as unset", "", "support = /srv/lib\n", "/srv/lib"},
        {"empty environment and no settings", "", "", fallback},
        {"home-relative setting", std::nullopt, "Support =  ~/Media Lib\n", "/home/anna/Media Lib"},
        {"tilde alone is home", std::nullopt, "support=~\n", home},
        {"absolute setting", std::nullopt, "support = /Volumes/Data/lib\n", "/Volumes/Data/lib"},
        {"other user's tilde not expanded", std::nullopt, "support = ~bob/x\n", "~bob/x"},
        {"relative setting as written", std::nullopt, "support = lib\n", "lib"},
        {"unrelated settings", std::nullopt, "mode = python\n", fallback},
        {"not installed", std::nullopt, "", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Going through the real parser matters here: rows that write "Support" are found only
        // because parsing lower-cases the key.
        EXPECT_EQ(str(resolveSupportFolder(c.env, parseSettingsText(c.settingsText), home)), str(c.expected));
    }
}

TEST(SupportFolder, JoinsUnderRootHome)
{
    // With "/" as home, plain joining with a slash would give "//lib"; the setting and the
    // fallback must both come out with a single one.
    SettingsMap settings{{QStringLiteral("support"), QStringLiteral("~/lib")}};
    EXPECT_EQ(str(resolveSupportFolder(std::nullopt, settings, "/")), "/lib");
    EXPECT_EQ(str(resolveSupportFolder(std::nullopt, {}, "/")), "/.local/share/Brindlecast");
}

TEST(SupportFolder, ConfiguredFolderAbsentWithoutKey)
{
    // Without a "support" key the answer is nullopt rather than the fallback folder, so a caller
    // can tell a configured folder from a default one.
    EXPECT_EQ(configuredSupportFolder({}, "/home/anna"), std::nullopt);
    EXPECT_EQ(configuredSupportFolder({{QStringLiteral("mode"), QStringLiteral("python")}}, "/home/anna"),
              std::nullopt);
}

TEST(SupportInstall, BuildTreeProgramIgnoresSettingsFile)
{
    // This test program runs from the build tree, so ~/.brc-engine must not be read.
    EXPECT_FALSE(runsInstalled());
    EXPECT_TRUE(settings().isEmpty());
}

TEST(SupportStars, LabelsRatings)
{
    struct Case {
        int rating;
        QString label;
    };
    // Five reads "Favorite" rather than "5 Stars", one is singular, and ratings outside 1 to 5
    // give an empty label.
    const std::vector<Case> cases{
        {-1, ""},       {0, ""},        {1, "1 Star"},   {2, "2 Stars"},
        {3, "3 Stars"}, {4, "4 Stars"}, {5, "Favorite"}, {6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rating);
        EXPECT_EQ(str(starLabel(c.rating)), str(c.label));
    }
}

TEST(SupportStars, ParsesLabels)
{
    struct Case {
        QString text;
        std::optional<int> rating;
    };
    // Case is ignored but the rest must match exactly: outer blanks, a wrong plural or "5 Stars"
    // yield no rating. An empty {} in the second column means nullopt.
    const std::vector<Case> cases{
        {"1 Star", 1},    {"3 stars", 3},   {"FAVORITE", 5},   {"4 STARS", 4},
        {" 3 Stars", {}}, {"3 Stars ", {}}, {"Favourite", {}}, {"1 Stars", {}},
        {"2 Star", {}},   {"", {}},         {"5 Stars", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.text));
        EXPECT_EQ(parseStarLabel(c.text), c.rating);
    }
    // The round trip stops at 1 and 5 because ratings beyond them have an empty label, which
    // parses to nothing.
    for (int rating = 1; rating <= 5; ++rating)
        EXPECT_EQ(parseStarLabel(starLabel(rating)), rating);
}

TEST(SupportExtensions, RecognisesVideoPaths)
{
    // Pins the size of the list, so adding or removing an extension means changing this number
    // too.
    EXPECT_EQ(videoExtensions().size(), 20);

    struct Case {
        QString path;
        bool video;
    };
    // Only what follows the last dot of the last path component counts, in any case: "a.b.m2ts" is
    // a video, "/films.mp4/readme" is not. No such files are created; the path text alone decides.
    const std::vector<Case> cases{
        {"/films/a.mp4", true},
        {"/films/a.MKV", true},
        {"/films/a.b.m2ts", true},
        {"/films/clip.3gp", true},
        {"/films/a.txt", false},
        {"/films/mp4", false},
        {"/films.mp4/readme", false},
        {"/films/a.", false},
        {"/films/a.mp4.part", false},
        {"relative/b.Mov", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.path));
        EXPECT_EQ(isVideoPath(c.path), c.video);
    }
}

TEST(SupportProfile, StatusLine)
{
    const double now = 1'700'000'000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        QString profile;
        bool open;
        bool publishing;
        bool clean;
        double publishedAt;
        // nullopt means no line at all, which differs from a line holding just the profile's name.
        std::optional<QString> expected;
    };
    // The checks run in order: closed or nameless gives no line, then publishing, then edited,
    // then the age. Ages are cut, not rounded: 119 seconds is 1 min, and 86399 seconds is 23 h.
    // Under 10 seconds, or a time in the future, reads "just now".
    const std::vector<Case> cases{
        {"closed profile", "Anna", false, true, false, now - 100, std::nullopt},
        {"no name", "", true, false, true, now - 100, std::nullopt},
        {"publishing beats edited", "Anna", true, true, false, now - 100, "Anna \u2014 Publishing\u2026"},
        {"edited", "Anna", true, false, false, now - 100, "Anna \u2014 Edited"},
        {"never published", "Anna", true, false, true, 0, "Anna"},
        {"publish time not a number", "Anna", true, false, true, nan, "Anna"},
        {"9.9 seconds", "Anna", true, false, true, now - 9.9, "Anna \u2014 Published just now"},
        {"in the future", "Anna", true, false, true, now + 60, "Anna \u2014 Published just now"},
        {"exactly 10 seconds", "Anna", true, false, true, now - 10, "Anna \u2014 Published 10 sec ago"},
        {"59.9 seconds", "Anna", true, false, true, now - 59.9, "Anna \u2014 Published 59 sec ago"},
        {"119 seconds", "Anna", true, false, true, now - 119, "Anna \u2014 Published 1 min ago"},
        {"five minutes", "Anna", true, false, true, now - 300, "Anna \u2014 Published 5 min ago"},
        {"exactly an hour", "Anna", true, false, true, now - 3600, "Anna \u2014 Published 1 h ago"},
        {"a second short of a day", "Anna", true, false, true, now - 86399, "Anna \u2014 Published 23 h ago"},
        {"exactly a day", "Anna", true, false, true, now - 86400, "Anna \u2014 Published 1 d ago"},
        {"a year", "Anna", true, false, true, now - 365 * 86400.0, "Anna \u2014 Published 365 d ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> line =
            profileStatusLine(c.profile, c.open, c.publishing, c.clean, c.publishedAt, now);
        EXPECT_EQ(str(line.value_or("<none>")), str(c.expected.value_or("<none>")));
    }
    // A clock that gives no number must not make up an age.
    EXPECT_EQ(str(profileStatusLine("Anna", true, false, true, now - 100, nan).value_or("<none>")),
              "Anna \u2014 Published just now");
}

TEST(SupportProfile, LoginUserHasAName)
{
    // The name depends on the account running the test, so only its presence can be checked.
    EXPECT_FALSE(loginUserName().isEmpty());
}

TEST(SupportProfile, SlugReadsAreWholeWhileItChanges)
{
    const QString saved = currentProfileSlug();
    const QString first = QStringLiteral("anna");
    // The two slugs differ in length and content, so a mixture of both would equal neither.
    const QString second = QStringLiteral("a-much-longer-profile-name-than-the-first");
    // Must be set before the reader starts; otherwise it could see the earlier slug and report it
    // as torn.
    setCurrentProfileSlug(first);

    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const QString slug = currentProfileSlug();
            if (slug != first && slug != second) {
                ADD_FAILURE() << "torn read: " << str(slug);
                // Stops at the first bad read, so one fault doesn't fill the log with up to 20000
                // failures.
                return;
            }
        }
    });
    for (int i = 0; i < 20000; ++i)
        setCurrentProfileSlug(i % 2 ? first : second);
    // Join before the slug is cleared below: a reader still running would take the empty slug for
    // a torn read.
    reader.join();

    setCurrentProfileSlug(QString());
    EXPECT_EQ(currentProfileSlug(), QString());
    // The slug is shared by the whole process, so later tests must find the one that was there
    // before.
    setCurrentProfileSlug(saved);
}

} // namespace
} // namespace brc
