// Quitting ends the process without taking the window apart, so everything that was still on its
// way to the disk must be there once the program has finished its work: the suggestion answers
// and video lengths that wait for their debounced save, and the engine's process.

#include "WindowHarness.h"
#include "analysis/AnalysisEngine.h"
#include "playback/MediaCache.h"
#include "suggestions/SuggestionStore.h"

using namespace brc;
using namespace brc::test;

namespace {

class Quitting : public WindowHarness {};

TEST_F(Quitting, WhatWaitsForItsSaveIsOnDiskOnceTheWorkIsFinished)
{
    const QString clip = support.file("clips/trip.mp4");
    ASSERT_TRUE(makeClip(clip, 1));
    SuggestionStore* suggestions = ai().suggestionStore();
    ASSERT_NE(suggestions, nullptr);
    suggestions->setVerdict(clip, "Beach", SuggestionVerdict::rejected);
    program->media().recordDuration(clip, 1.0);
    // Neither is written yet: both wait for their debounce.
    const QString answers = suggestions->file();
    ASSERT_FALSE(readObject(answers).contains(videoKey(clip)));
    ASSERT_FALSE(readObject(support.file("durations.json")).contains(videoKey(clip)));

    program->finishWork();

    EXPECT_EQ(readObject(answers)[videoKey(clip)].toObject()["verdicts"].toObject()["Beach"].toString(),
              "rejected");
    EXPECT_TRUE(readObject(support.file("durations.json")).contains(videoKey(clip)));
}

} // namespace
