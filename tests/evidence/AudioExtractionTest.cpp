// Audio extraction: probing, the whole track and a range as 16 kHz mono samples, the same
// samples ffmpeg makes, and the refusals.

#include "evidence/AudioExtraction.h"

#include "SpeechFixtures.h"
#include "TestSupport.h"

#include <cmath>

using namespace brc;
using namespace brc::test;

namespace {

using Kind = AudioExtractionError::Kind;

// Two seconds of a 440 Hz tone in stereo at 44.1 kHz, beside a small picture.
QString makeToneClip(const TempFolder& folder)
{
    const QString path = folder.file("tone.mp4");
    // Two channels are asked for because the sine source has one, and the probe test needs a
    // stereo track to report. The check is not a fatal one, since those cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(runTool("ffmpeg", {"-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "color=c=red:s=160x120:r=5:d=2",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=f=440:r=44100:d=2",
                                   "-ac",
                                   "2",
                                   "-shortest",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:a",
                                   "aac",
                                   path}));
    return path;
}

// The samples are those of ffmpeg's own conversion to 16 kHz mono, but for rounding.
void expectFfmpegsSamples(const QString& path, const std::vector<float>& samples, const TempFolder& folder)
{
    const QString raw = folder.file("reference.s16");
    // ffmpeg writes bare samples without a header, two bytes each, so the file's size alone gives
    // their number.
    ASSERT_TRUE(runTool(
        "ffmpeg", {"-loglevel", "error", "-y", "-i", path, "-ac", "1", "-ar", "16000", "-f", "s16le", raw}));
    const QByteArray bytes = readAll(raw);
    const auto* reference = reinterpret_cast<const std::int16_t*>(bytes.constData());
    const std::size_t count = std::size_t(bytes.size() / 2);
    // The two conversions may differ slightly in length at the ends: 2048 samples are 0.128
    // seconds at 16 kHz. Only the part both have is compared below.
    ASSERT_NEAR(double(samples.size()), double(count), 2048);
    double difference = 0, energy = 0;
    for (std::size_t i = 0; i < std::min(count, samples.size()); ++i) {
        const double expected = pcm16ToFloat(reference[i]);
        difference += std::pow(samples[i] - expected, 2);
        energy += expected * expected;
        // The lower bound is included and the upper is not, as with pcm16ToFloat, whose largest
        // result is just under 1.
        ASSERT_GE(samples[i], -1.0f);
        ASSERT_LT(samples[i], 1.0f);
    }
    // The error is measured against the energy of the sound, so loudness does not matter. A ratio
    // of 1e-4 in squares is about one percent in amplitude, enough for rounding but not for
    // samples shifted in time.
    EXPECT_LT(difference, energy * 1e-4);
    EXPECT_GT(energy, 0);
}

} // namespace

TEST(AudioExtraction, SixteenBitSamplesBecomeFloats)
{
    // The divisor is 32768 on both sides of zero: -32768 gives exactly -1, and 32767 / 32768 gives
    // 0.999969482421875.
    EXPECT_EQ(pcm16ToFloat(-32768), -1.0f);
    EXPECT_EQ(pcm16ToFloat(0), 0.0f);
    EXPECT_EQ(pcm16ToFloat(32767), 0.999969482421875f);
}

TEST(AudioExtraction, AMissingFileIsUnreadable)
{
    // The whole error is compared here, text included, and it is the same from both functions.
    const AudioExtractionError missing{Kind::unreadable, "no such file"};
    EXPECT_EQ(probeAudio("/no/such/clip.mp4").error(), missing);
    EXPECT_EQ(readAudioSamples("/no/such/clip.mp4").error(), missing);
}

TEST(AudioExtraction, AClipWithoutSoundHasNoTrack)
{
    TempFolder folder;
    const QString path = folder.file("quiet.mp4");
    ASSERT_TRUE(makeClipWithoutSound(path, 2));
    // A clip without sound can still be probed and reports its duration with zero channels. Only
    // reading samples from it is an error.
    const auto probe = probeAudio(path);
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->hasAudio);
    EXPECT_EQ(probe->channels, 0);
    EXPECT_NEAR(probe->duration, 2, 0.3);
    EXPECT_EQ(readAudioSamples(path).error().kind, Kind::noAudioTrack);
}

TEST(AudioExtraction, TheTrackIsDecodedToSixteenKilohertzMono)
{
    TempFolder folder;
    const QString path = makeToneClip(folder);
    const auto probe = probeAudio(path);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->hasAudio);
    EXPECT_EQ(probe->channels, 2);
    // The probe reports the track as stored, at 44100 Hz in stereo, while the samples read below
    // are already converted.
    EXPECT_EQ(probe->sampleRate, 44100);
    EXPECT_NEAR(probe->duration, 2, 0.1);

    const auto samples = readAudioSamples(path);
    ASSERT_TRUE(samples);
    // Five percent of a second is allowed, because compressed audio need not decode to exactly the
    // length that was encoded.
    EXPECT_NEAR(double(samples->size()), 2.0 * speechSampleRate, 0.05 * speechSampleRate);
    expectFfmpegsSamples(path, *samples, folder);
}

TEST(AudioExtraction, ATrackWithoutAChannelOrderIsConvertedAsOneStream)
{
    // A plain WAV file names its channels' number but not their order, as espeak-ng writes it.
    TempFolder folder;
    const QString path = folder.file("tone.wav");
    // 22050 Hz is not the target rate, so the track still has to be resampled. PCM is stored
    // uncompressed, which allows a closer check of the length than for the MP4 clip.
    ASSERT_TRUE(runTool("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=22050:d=2",
                                   "-c:a", "pcm_s16le", path}));
    const auto samples = readAudioSamples(path);
    ASSERT_TRUE(samples);
    EXPECT_NEAR(double(samples->size()), 2.0 * speechSampleRate, 0.01 * speechSampleRate);
    expectFfmpegsSamples(path, *samples, folder);
}

TEST(AudioExtraction, ARangeReadsOnlyItsSeconds)
{
    TempFolder folder;
    const QString path = makeToneClip(folder);
    // Half a second is cut from each end of a two-second clip, so one second of samples must
    // remain, give or take 0.02 seconds.
    const auto part = readAudioSamples(path, 0.5, 1.5);
    ASSERT_TRUE(part);
    EXPECT_NEAR(double(part->size()), 1.0 * speechSampleRate, 0.02 * speechSampleRate);

    // A range needs both ends or neither, must not be empty and must not start before zero. NaN
    // has a case of its own because every ordering comparison with it is false, so it can slip
    // past a check written as start >= end.
    const struct {
        std::optional<double> start, end;
    } bad[] = {{0.5, std::nullopt}, {std::nullopt, 1.0}, {1.0, 1.0}, {-1.0, 1.0}, {std::nan(""), 1.0}};
    for (const auto& range : bad)
        EXPECT_EQ(readAudioSamples(path, range.start, range.end).error().kind, Kind::badRange);
}
