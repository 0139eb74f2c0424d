// What the README promises about transcripts is what this program does: speech written down by
// PocketSphinx with the CMU en-us model on this computer, and nothing of another recogniser or of
// another platform's design.

#include "BuildPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace brc::test;

TEST(ReadmeSpeech, TheTranscriptTextNamesOnlyWhatThisProgramRuns)
{
    const QString readme = QString::fromUtf8(readAll(QStringLiteral(BRC_SOURCE_DIR "/README.md")));
    ASSERT_FALSE(readme.isEmpty());
    const qsizetype start = readme.indexOf("The transcript panel");
    ASSERT_GE(start, 0);
    const QString paragraph = readme.mid(start, readme.indexOf("\n- ", start) - start).simplified();
    EXPECT_TRUE(paragraph.contains("PocketSphinx 0.8 with the CMU en-us model")) << paragraph.toStdString();
    for (const char* foreign : {"Whisper", "original design", "Core ML", "this Mac"})
        EXPECT_FALSE(readme.contains(QLatin1String(foreign), Qt::CaseInsensitive)) << foreign;
}
