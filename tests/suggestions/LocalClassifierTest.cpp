// The built-in engine with the real packs (MobileNetV2 embedder and the nsfwjs Safe/NSFW model) on
// generated clips and the public-domain pictures of python3-skimage: verdicts and vectors are
// deterministic, a second run decodes and embeds nothing, a changed file is sampled again, a model
// pack changed under the classifier is refused with its text, frames that cannot be encoded are
// never cached, and the verdicts, frame names and cached vectors agree with the Python engine's.

#include "suggestions/LocalClassifier.h"

#include "BuildPaths.h"
#include "TestSupport.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/BuiltPacks.h"
#include "modelpacks/ModelSpace.h"
#include "suggestions/TrainedHeads.h"

#include <QProcess>
#include <QThread>
#include <cmath>
#include <utime.h>

using namespace brc;

namespace {

// Ten minutes in milliseconds, the upper limit on each wait for an engine's answer or for frames
// being read on another thread. A wait that runs out fails the assertion around it, so a lost
// callback shows as a failed test and not as a run that hangs.
constexpr int guardMs = 600000;
// An absolute path into the system's own package folder. Where python3-skimage is not installed
// there, ffmpeg finds no input and the check in clip reports the name of the clip that could not
// be made.
const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// Each test gets a fresh support folder, which holds the installed packs, the marker, the clips
// and the vector cache. Nothing is installed up front: a test calls installPacks first, then
// writeMarker where a recorded model matters, then makes its clips. Classifiers and engines are
// locals of the test body, so they are gone before the folder is.
class LocalClassifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mount table is global state. A fixed one without volumes keeps the disks of the
        // machine that runs the tests out of the results, and it has to be taken out again in
        // TearDown.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        // The same "anna" is passed to AnalysisStore, to TrainedHeads::path and in the suggestion
        // requests. These have to agree, because heads are kept per profile and a head trained for
        // one would not be found for another.
        setCurrentProfileSlug("anna");
    }
    void TearDown() override { setMountTable(nullptr); }

    // Copies the built packs into this test's folder, so that a test can tamper with its
    // installation without touching the shared build. The ASSERTs leave only this helper, not the
    // test that called it; after a failure here the test runs on and fails at loadModels.
    void installPacks()
    {
        QString error;
        const QString packs = test::builtPacksFolder(&error);
        ASSERT_FALSE(packs.isEmpty()) << "the packs could not be built:\n" << error.toStdString();
        // Each pair maps a pack's folder in the build to the place where the classifier looks for
        // it. QFile::copy refuses to overwrite, so a second call in the same test fails at the
        // first file.
        for (const auto& [from, to] :
             {std::pair{"embedder", modelpaths::visionModel}, std::pair{"nsfw", modelpaths::nsfwModel}}) {
            const QString folder = support.file(to);
            QDir().mkpath(folder);
            for (const char* file : {"model.pt", "model.json"})
                ASSERT_TRUE(QFile::copy(packs + "/models/" + from + "/" + file, folder + "/" + file));
        }
    }

    // Records which model the app believes is installed. With realDigest() the record matches the
    // files on disk; with any other digest it contradicts them, which is how a swapped pack is
    // simulated without changing a model file.
    void writeMarker(const QString& digest)
    {
        const ModelSpace space{ModelSpace::tagAdapter(), digest, 1280, ModelSpace::tagPreprocess()};
        test::writeAll(support.file(ModelSpace::markerPath), QJsonDocument(space.toJson()).toJson());
    }
    // The digest is taken from the files on disk together with the preprocessing tag, and is
    // dereferenced unchecked, so installPacks has to come first.
    QString realDigest() const
    {
        return *modelSpaceDigest(support.file(modelpaths::visionModel), ModelSpace::tagPreprocess());
    }

    // Runs ffmpeg with the input arguments first, then length, frame rate and encoding, and the
    // output path last, because ffmpeg applies an option to the file named after it. The -t is
    // needed: a looped picture and the generated sources have no end of their own. At 10 frames a
    // second a clip of 2 s holds 20 frames.
    QString clip(const QString& name, const QStringList& input, double seconds,
                 const QStringList& encoding = {"-pix_fmt", "yuv420p"})
    {
        const QString path = support.file("videos/" + name);
        QDir().mkpath(support.file("videos"));
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y"} + input +
                                   QStringList{"-t", QString::number(seconds), "-r", "10"} + encoding +
                                   QStringList{path});
        // EXPECT and not ASSERT, since a fatal assertion can stand only in a function returning
        // void. The path is returned even when ffmpeg failed, and the test then fails further on
        // as well.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << name.toStdString();
        return path;
    }
    // The lavfi input draws the picture from a filter description, so these clips need no file
    // from outside and show the same content in each run.
    QString generated(const QString& name, const QString& source, double seconds,
                      const QStringList& encoding = {"-pix_fmt", "yuv420p"})
    {
        return clip(name, {"-f", "lavfi", "-i", source}, seconds, encoding);
    }
    // One picture repeated for 2 s. The sampler takes a frame every half second from a clip of
    // that length, at 0, 0.5, 1 and 1.5 s, so a still gives four frames of nearly the same image.
    QString still(const QString& name, const QString& picture)
    {
        return clip(name, {"-loop", "1", "-i", skimageData + picture}, 2);
    }
    // The packs installed, with a moving pattern of 3 s and two stills of 2 s.
    struct Clips {
        // The order is part of the contract: the tests unpack this struct with structured
        // bindings, by position and not by name.
        QString pattern, astronaut, camera;
    };
    Clips installWithClips()
    {
        installPacks();
        return {generated("pattern.mp4", "testsrc=size=320x240:rate=10", 3),
                still("astronaut.mp4", "astronaut.png"), still("camera.mp4", "camera.png")};
    }

    // A library of tagged and untagged videos in the frame-vector cache, and a clip to suggest for.
    struct Library {
        // Tag, then video key, then the hashes of the video's sampled frames. The vectors
        // themselves are not here: they lie in the cache under the support folder, and a hash is
        // the name to look one up by.
        std::map<QString, BuiltInClassifier::FrameHashes> tags;
        BuiltInClassifier::FrameHashes untagged;
        // This clip is made but not embedded by makeLibrary, so its frames appear in neither map
        // and whoever asks for suggestions has to sample it first.
        QString playing;
    };
    Library makeLibrary()
    {
        Library out;
        // A fatal assertion needs a function returning void, while makeLibrary returns a value, so
        // the body runs in a lambda called on the spot. After a failure the half-filled library is
        // still returned, and callers have to check HasFatalFailure() before using it.
        [&] {
            installPacks();
            writeMarker(realDigest());
            // The library: tagged videos of three kinds of picture, enough of one for a trained head.
            const auto edited = [&](const QString& name, const QString& picture, const QString& filter) {
                // The filter travels in the input list but stands after -i, so ffmpeg takes it as
                // an option of the output and applies it to the looped picture.
                return clip(name, {"-loop", "1", "-i", skimageData + picture, "-vf", filter}, 2);
            };
            // Four Astronaut videos stand against two of Camera and two of Fractal. Labelled for
            // the Astronaut head, that makes four positive and four negative examples.
            const std::map<QString, QStringList> library{
                {"Astronaut",
                 {edited("a1.mp4", "astronaut.png", "null"), edited("a2.mp4", "astronaut.png", "hflip"),
                  edited("a3.mp4", "astronaut.png", "eq=brightness=0.1"),
                  edited("a4.mp4", "astronaut.png", "crop=400:400:50:50")}},
                {"Camera", {edited("c1.mp4", "camera.png", "null"), edited("c2.mp4", "camera.png", "hflip")}},
                {"Fractal",
                 {generated("f1.mp4", "mandelbrot=size=320x240:rate=10", 2),
                  generated("f2.mp4", "mandelbrot=size=400x300:rate=10:start_scale=2", 2)}},
            };
            // Untagged videos make up the rest of the library: a tag's prototype is judged against the
            // mean of everything analysed.
            QStringList untagged;
            // Each name serves twice, as the ffmpeg source and as the file name. These eight clips
            // and the eight tagged ones bring the library to sixteen videos.
            for (const char* source : {"testsrc", "testsrc2", "smptebars", "rgbtestsrc", "yuvtestsrc",
                                       "cellauto", "life", "sierpinski"})
                untagged.append(generated(QString::fromLatin1(source) + ".mp4",
                                          QString::fromLatin1(source) + "=size=320x240:rate=10", 2));
            {
                // The block ends the indexer before the library is returned. An engine started
                // afterwards makes a classifier of its own and can get these vectors only from the
                // cache folder, not from memory. Passing false is enough where a test embeds
                // without classifying; the tests that call classify after loading pass true.
                LocalClassifier indexer(support.path());
                ASSERT_TRUE(indexer.loadModels(false));
                for (const QString& path : untagged) {
                    const auto embedded = indexer.embedFrames(path, cancel);
                    ASSERT_TRUE(embedded);
                    for (const auto& hash : embedded->hashes)
                        out.untagged[videoKey(path)].append(*hash);
                }
                for (const auto& [tag, paths] : library) {
                    for (const QString& path : paths) {
                        const auto embedded = indexer.embedFrames(path, cancel);
                        ASSERT_TRUE(embedded) << embedded.error().toStdString();
                        QStringList hashes;
                        // Entries are optional because a frame that could not be encoded has no
                        // hash. With the default hasher each frame is expected to have one, so it
                        // is dereferenced directly.
                        for (const auto& hash : embedded->hashes)
                            hashes.append(*hash);
                        out.tags[tag][videoKey(path)] = hashes;
                    }
                }
            }
            out.playing = edited("playing.mp4", "astronaut.png", "eq=contrast=1.3,crop=460:460:20:30");
        }();
        return out;
    }

    test::TempFolder support;
    // Handed by reference to each call that can be cancelled. It stays false in these tests, so no
    // failure here can be put down to a cancelled run.
    std::atomic_bool cancel = false;
};

} // namespace

// One classifier is taken through three failures in turn: used before loading, loaded without a
// model, and loaded with a broken marker. A failed load therefore has to leave it in a state where
// loading can be tried again with a new answer.
TEST_F(LocalClassifierTest, SaysWhatIsMissing)
{
    LocalClassifier classifier(support.path());
    // The clip does not exist either, yet the error speaks of the classifier: whether it is loaded
    // is checked before the file is looked at.
    const auto early = classifier.embedFrames(support.file("a.mp4"), cancel);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "the built-in classifier is not loaded");
    const auto loaded = classifier.loadModels(true);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "the vision model is not installed at " + support.file(modelpaths::visionModel));

    // With no prompt table installed the zero-shot source is silent and says why.
    EXPECT_EQ(classifier.promptTable().error(),
              "no zero-shot prompt table is installed — ideas come from your "
              "own tags, trained heads and look-alikes");

    QDir().mkpath(support.file("tags"));
    // The model is still not installed at this point, but the answer changes from the missing
    // model to the broken marker. The marker is thus judged before the model files, and having
    // none at all is no error by itself.
    test::writeAll(support.file(ModelSpace::markerPath), "{not json");
    EXPECT_EQ(classifier.loadModels(true).error(),
              ModelSpace::markerErrorText(ModelSpace::MarkerError::invalid));
}

TEST_F(LocalClassifierTest, VerdictsAreDeterministicAndASecondRunDecodesAndEmbedsNothing)
{
    const auto [pattern, astronaut, camera] = installWithClips();

    LocalClassifier first(support.path());
    ASSERT_TRUE(first.loadModels(true));
    std::map<QString, BuiltInClassifier::Verdict> verdicts;
    for (const QString& path : {pattern, astronaut, camera}) {
        const auto verdict = first.classify(path, cancel);
        ASSERT_TRUE(verdict) << verdict.error().toStdString();
        // The stored count must agree with the list of frames that were really scored, since the
        // two are kept as separate values.
        EXPECT_EQ(verdict->prediction.frames, std::int64_t(verdict->frames.size()));
        EXPECT_EQ(verdict->prediction.classifier, "nsfwjs-mobilenetv2-v1");
        EXPECT_EQ(verdict->prediction.modelID, embeddingModelID());
        EXPECT_LT(verdict->prediction.score, 0.5) << path.toStdString(); // nothing here is nudity
        verdicts[path] = *verdict;
    }
    // A clip of 3 s is sampled in four steps of 3 / 4 = 0.75 s, so its second frame lies at 0.75.
    // That number is exact in binary, which is why plain equality works here.
    EXPECT_EQ(verdicts[pattern].frames.size(), 4u);
    EXPECT_EQ(verdicts[pattern].frames[1].at, 0.75);
    EXPECT_EQ(first.counters().decodedVideos, 3);
    const int embedded = first.counters().embeddedFrames;
    // Three clips with four frames each. The nearly equal frames of a still are counted one by
    // one, not merged into a single embedding.
    EXPECT_EQ(embedded, 12);

    // The same video again: the memo and the cache answer.
    const auto again = first.embedFrames(camera, cancel);
    ASSERT_TRUE(again);
    // The camera clip was the last one classified, so its sampled frames are still held and asking
    // for its vectors opens no file.
    EXPECT_EQ(first.counters().decodedVideos, 3);
    EXPECT_EQ(first.counters().embeddedFrames, embedded);
    for (const auto& vector : again->vectors) {
        ASSERT_TRUE(vector);
        ASSERT_EQ(vector->size(), 1280u);
        // Vectors come back with length 1, so a dot product of two of them is their cosine. The
        // sum of squares is compared without a square root, as 1 squared is 1; the tolerance
        // covers float rounding over 1280 terms.
        double norm = 0;
        for (float v : *vector)
            norm += double(v) * v;
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }

    // A new run decodes again but embeds nothing, and reaches the same verdicts.
    LocalClassifier second(support.path());
    for (const QString& path : {pattern, astronaut, camera}) {
        // No loadModels was called on this classifier: classify loads the models itself, whereas
        // embedFrames on an unloaded one refuses, as SaysWhatIsMissing shows. The embedFrames call
        // after this loop works only because classify ran first.
        const auto verdict = second.classify(path, cancel);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->frames, verdicts[path].frames);
        auto expected = verdicts[path].prediction;
        // The time of classification is the one field that may differ between runs. Copying it
        // over lets the whole struct be compared, so a field added later is covered too.
        expected.classifiedAt = verdict->prediction.classifiedAt;
        EXPECT_EQ(verdict->prediction, expected);
    }
    // Both classifiers work in the same support folder, so the vectors stored by the first are
    // found by the second under the frames' hashes. Decoding cannot be saved this way, because the
    // hash is known only once the frame has been read.
    EXPECT_EQ(second.counters().embeddedFrames, 0);
    const auto cached = second.embedFrames(camera, cancel);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->vectors, again->vectors);

    // A touched file is sampled afresh.
    struct utimbuf times {
        // Access and modification time in seconds since 1970, which falls in January of that year.
        // A moment so far from the real one differs from the earlier stamp however coarse the file
        // system's times are.
        2000000, 2000000
    };
    ASSERT_EQ(::utime(QFile::encodeName(pattern).constData(), &times), 0);
    const int decoded = second.counters().decodedVideos;
    ASSERT_TRUE(second.classify(pattern, cancel));
    // The new time stamp makes the remembered frames stale, so the file is decoded once more. Its
    // pixels are unchanged, hence the hashes are too, and the cache still supplies each vector:
    // one more decode, no embedding.
    EXPECT_EQ(second.counters().decodedVideos, decoded + 1);
    EXPECT_EQ(second.counters().embeddedFrames, 0);

    const auto gone = second.classify(support.file("videos/none.mp4"), cancel);
    ASSERT_FALSE(gone);
    // A file that cannot be opened ends in the same message as one without usable frames, and the
    // text carries the file name, not the whole path.
    EXPECT_EQ(gone.error(), "no frame of none.mp4 could be scored");
}

// The frames of the next video are read while the one before is scored: they are scored when the
// file is as it was when they were read, and read again when it changed in between; a read ahead
// of another video is dropped.
TEST_F(LocalClassifierTest, FramesReadAheadAreScoredOnlyForTheFileAsItWasRead)
{
    const auto [pattern, astronaut, camera] = installWithClips();
    // A classifier that does not read ahead supplies the verdicts to compare with. It also fills
    // the shared cache, so the second one differs only in how it comes by its frames.
    LocalClassifier plain(support.path());
    ASSERT_TRUE(plain.loadModels(true));
    const auto cameraVerdict = plain.classify(camera, cancel);
    const auto astronautVerdict = plain.classify(astronaut, cancel);
    ASSERT_TRUE(cameraVerdict && astronautVerdict);

    LocalClassifier ahead(support.path());
    ASSERT_TRUE(ahead.loadModels(true));
    // Frames are named last in a read: once every frame has its name, the read is whole.
    auto named = std::make_shared<std::atomic_int>(0);
    // The hasher is replaced by one that counts and then does the usual work. It may run on the
    // reading thread, so the counter is atomic, and it is shared because the stored hasher keeps a
    // copy of the pointer.
    ahead.setFrameHasher([named](const QImage& image) {
        ++*named;
        return frameHash(image);
    });
    // Polls every 5 ms until the expected number of frames has been named. The final check is for
    // equality, so naming too many fails as well. Its ASSERT leaves only this lambda, not the
    // test.
    const auto readWhole = [&](size_t frames) {
        for (int waited = 0; waited < guardMs && size_t(named->load()) < frames; waited += 5)
            QThread::msleep(5);
        ASSERT_EQ(size_t(named->load()), frames);
    };

    ahead.readAhead(camera);
    readWhole(cameraVerdict->frames.size());
    const auto read = ahead.classify(camera, cancel);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->frames, cameraVerdict->frames);
    // The read ahead counts as this video's one decode; classify adds none. The next check proves
    // the same from the other side: a second read would have raised the naming counter to twice
    // the number of frames.
    EXPECT_EQ(ahead.counters().decodedVideos, 1);
    EXPECT_EQ(size_t(named->load()), cameraVerdict->frames.size()) << "the frames read ahead were used";

    // Replaced by another picture after its frames were read ahead.
    named->store(0);
    ahead.readAhead(pattern);
    readWhole(4);
    // The old file has to go first, because QFile::copy does not write over an existing one.
    ASSERT_TRUE(QFile::remove(pattern));
    ASSERT_TRUE(QFile::copy(astronaut, pattern));
    struct utimbuf times {
        3000000, 3000000
    };
    // Setting an explicit, distant time makes the replacement visible even when the copy is made
    // within the same tick of the file system's clock as the original.
    ASSERT_EQ(::utime(QFile::encodeName(pattern).constData(), &times), 0);
    const auto replaced = ahead.classify(pattern, cancel);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->frames, astronautVerdict->frames);
    // The total is 2 and not 3: one for camera, one for the fresh read of the replaced file. The
    // frames that were read ahead and thrown away are not counted.
    EXPECT_EQ(ahead.counters().decodedVideos, 2);

    // Read ahead for one video, asked for another.
    ahead.readAhead(camera);
    // There is no wait here on purpose of the case: the read of camera may still be running when
    // astronaut is asked for, and the answer must be astronaut's either way.
    const auto other = ahead.classify(astronaut, cancel);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->frames, astronautVerdict->frames);
}

TEST_F(LocalClassifierTest, AModelPackChangedUnderTheClassifierIsRefused)
{
    installPacks();
    const QString pattern = generated("pattern.mp4", "testsrc=size=160x120:rate=10", 1);
    writeMarker(realDigest());
    LocalClassifier classifier(support.path());
    ASSERT_TRUE(classifier.loadModels(false));
    const auto embedded = classifier.embedFrames(pattern, cancel);
    ASSERT_TRUE(embedded);
    // A vector's file lies in a folder named by the model's digest and then by the first two
    // characters of the frame's hash. Vectors made under different digests therefore never share a
    // folder.
    EXPECT_TRUE(
        QFileInfo::exists(support.file("frames/" + realDigest() + "/" + embedded->hashes[0]->left(2))));

    // The marker is still well formed, only its digest is another one, and the model files stay as
    // they are. The result is the "changed" error and not the one for an invalid marker.
    writeMarker(QString(64, QLatin1Char('d')));
    // The vectors of this very clip are in the cache from the call above, yet the answer is a
    // refusal: the marker is checked again on each request, before cached results are given out.
    const auto during = classifier.embedFrames(pattern, cancel);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error(), "The installed model changed during analysis. Restart the app and retry.");
    EXPECT_EQ(classifier.loadModels(true).error(),
              "The installed model changed. Restart the app before analysing with the replacement.");

    // A marker that does not describe the installed files.
    LocalClassifier fresh(support.path());
    // The same marker gives another text here. The earlier classifier had a model loaded and could
    // tell that it was replaced; this one has none and can only compare the marker with the files
    // on disk.
    EXPECT_EQ(
        fresh.loadModels(true).error(),
        "The installed model files do not match the model the app recorded. Reinstall the model pack in "
        "Settings before analysing.");
}

TEST_F(LocalClassifierTest, FramesThatCannotBeEncodedAreNeverCached)
{
    installPacks();
    const QString pattern = generated("pattern.mp4", "testsrc=size=320x240:rate=10", 3);
    LocalClassifier classifier(support.path());
    // A hasher that returns nothing plays the part of a frame that could not be encoded. Without a
    // hash a frame has no name to be cached under, but it can still be embedded and scored.
    classifier.setFrameHasher([](const QImage&) { return std::optional<QString>(); });
    ASSERT_TRUE(classifier.loadModels(true));
    const auto embedded = classifier.embedFrames(pattern, cancel);
    ASSERT_TRUE(embedded);
    ASSERT_EQ(embedded->vectors.size(), 4u);
    // Compares each pair of vectors. If nameless frames were looked up under one common key, the
    // later ones would get the first one's vector; the moving pattern makes such a mix-up visible.
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(embedded->vectors[i]);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(embedded->vectors[i], embedded->vectors[j]) << i << " " << j;
    }
    EXPECT_TRUE(classifier.cache()->keys().isEmpty());
    const auto verdict = classifier.classify(pattern, cancel);
    ASSERT_TRUE(verdict);
    // A frame without a hash is reported as "f" and its index counted from 0, so the third one is
    // "f2".
    EXPECT_EQ(verdict->frames[2].hash, "f2");
}

TEST_F(LocalClassifierTest, VerdictArithmetic)
{
    // The score is the highest frame, 0.7. The mean is 1.39996 / 3 = 0.46665, rounded to 0.4667.
    // Only one frame counts as above: 0.49996 would round to 0.5, so the limit is applied to the
    // value before rounding.
    const auto prediction = LocalClassifier::predictionOf({0.2, 0.49996, 0.7}, 5);
    EXPECT_EQ(prediction.score, 0.7);
    EXPECT_EQ(prediction.maxFrame, 0.7);
    EXPECT_EQ(prediction.meanFrame, 0.4667);
    EXPECT_EQ(prediction.frames, 3);
    EXPECT_EQ(prediction.framesAbove, 1);
    EXPECT_EQ(LocalClassifier::round4(0.49996), 0.5);
    // 0.00005 × 10000 = 0.5 lies halfway and rounds up to 1, giving 0.0001. Rounding halves to the
    // even number would give 0 instead.
    EXPECT_EQ(LocalClassifier::round4(0.00005), 0.0001);
    // The limit itself belongs to the frames above: exactly 0.5 counts. NaN, in the next check,
    // fails the comparison and is not counted.
    EXPECT_EQ(LocalClassifier::predictionOf({0.5}, 0).framesAbove, 1);
    EXPECT_EQ(LocalClassifier::predictionOf({std::nan(""), 0.1}, 0).framesAbove, 0);

    // Rows the model should never give are refused, never read past their end.
    const std::vector<int> columns{3, 1};
    // The probability is the sum of the listed columns: column 3 holds 0.25 and column 1 holds
    // 0.2, together 0.45.
    const float five[] = {0.1f, 0.2f, 0.3f, 0.25f, 0.15f};
    EXPECT_NEAR(*NSFWClassifier::nsfwProbability(five, 5, columns), 0.45, 1e-7);
    EXPECT_FALSE(NSFWClassifier::nsfwProbability(five, 1, {1}));
    // The array has five numbers, but the row is said to have two, so column 3 lies outside. The
    // stated width is the bound, whatever lies behind it in memory.
    EXPECT_FALSE(NSFWClassifier::nsfwProbability(five, 2, columns));
    const float bad[] = {0.1f, NAN, 0.3f, 0.25f, 0.15f};
    EXPECT_FALSE(NSFWClassifier::nsfwProbability(bad, 5, columns));
    const NSFWClassifier::Error wrong{NSFWClassifier::ErrorKind::wrongColumns, {}, {1, 1}};
    EXPECT_EQ(wrong.text(),
              "the Safe / NSFW model has shape [1, 1] — it must output at least 2 class probabilities");
}

TEST_F(LocalClassifierTest, TheTwoEnginesAgree)
{
    installPacks();
    const QStringList clips{generated("pattern.mp4", "testsrc=size=320x240:rate=10", 3),
                            generated("fractal.mp4", "mandelbrot=size=640x360:rate=10", 3),
                            still("astronaut.mp4", "astronaut.png"),
                            // Sizes the sampler keeps as they are: 370 × 370 with a BT.709 colour
                            // matrix, odd, and below the models' input.
                            generated("colorwheel.mp4", "colorspectrum=size=370x370:rate=10", 3,
                                      {"-pix_fmt", "yuv420p", "-colorspace", "bt709"}),
                            generated("odd.mp4", "testsrc=size=371x243:rate=10", 3, {"-pix_fmt", "yuv444p"}),
                            generated("small.mp4", "rgbtestsrc=size=101x79:rate=10", 3,
                                      {"-pix_fmt", "yuv444p", "-colorspace", "bt709"})};
    test::TempFolder records;
    std::map<bool, std::unique_ptr<AnalysisStore>> stores;
    // The Python engine has to run first: it fills the cache that the built-in engine then reads.
    // The other way round the built-in engine would embed the frames itself and the check for 0
    // embedded frames would fail.
    for (bool builtIn : {false, true}) {
        AnalysisEngine::Options options;
        // Both routes share one support folder and so the same packs and the same vector cache.
        options.supportFolder = support.path();
        options.scriptSource = QStringLiteral(BRC_SOURCE_DIR "/engine/engine.py");
        options.usesBuiltInEngine = [builtIn] { return builtIn; };
        const QString root = support.path();
        options.makeClassifier = [root] { return std::make_unique<LocalClassifier>(root); };
        AnalysisEngine engine(options);
        // Each route files its records in a folder of its own.
        stores[builtIn] = std::make_unique<AnalysisStore>(builtIn ? records.path() : support.path(), "anna");
        stores[builtIn]->enqueue(clips);
        bool finished = false;
        // The analysis runs in the background and reports through the callback, which is why the
        // test has to wait for the flag before it reads any count.
        engine.analyse(stores[builtIn].get(), clips, [&] { finished = true; });
        ASSERT_TRUE(test::waitUntil([&] { return finished; }, guardMs));
        EXPECT_EQ(engine.doneCount(), int(clips.size()))
            << builtIn << " " << engine.phaseText().toStdString() << " "
            << engine.stderrTail().join("\n").toStdString();
        if (builtIn) {
            // The Python engine ran first and kept every frame's vector under the same name.
            auto classifier = std::dynamic_pointer_cast<LocalClassifier>(engine.builtInClassifier());
            ASSERT_TRUE(classifier);
            // Zero also proves that both engines name frames alike. A single differing pixel after
            // sampling would change a hash, miss the cache and raise this counter.
            EXPECT_EQ(classifier->counters().embeddedFrames, 0);
        }
    }
    for (const QString& path : clips) {
        const auto python = stores[false]->record(path);
        const auto local = stores[true]->record(path);
        ASSERT_TRUE(python && local && python->prediction && local->prediction) << path.toStdString();
        ASSERT_EQ(python->frameScores.size(), local->frameScores.size());
        for (size_t i = 0; i < local->frameScores.size(); ++i) {
            // Times and hashes have to match exactly, scores only to 1e-4. As both routes work on
            // the same cached vectors, a larger gap in the scores points at the Safe / NSFW step
            // and not at the embedder.
            EXPECT_EQ(python->frameScores[i].at, local->frameScores[i].at);
            EXPECT_EQ(python->frameScores[i].hash, local->frameScores[i].hash)
                << path.toStdString() << " frame " << i;
            EXPECT_NEAR(python->frameScores[i].score, local->frameScores[i].score, 1e-4)
                << path.toStdString() << " frame " << i;
        }
        EXPECT_NEAR(python->prediction->score, local->prediction->score, 1e-4);
    }
}

TEST_F(LocalClassifierTest, ARealClipGetsRankedIdeasFromItsTaggedLookAlikesThroughTheEngine)
{
    const Library made = makeLibrary();
    ASSERT_FALSE(HasFatalFailure());
    const auto& libraryTags = made.tags;
    const QString& playing = made.playing;
    AnalysisEngine::Options options;
    options.supportFolder = support.path();
    options.usesBuiltInEngine = [] { return true; };
    const QString root = support.path();
    options.makeClassifier = [root] { return std::make_unique<LocalClassifier>(root); };
    AnalysisEngine engine(options);
    // Two layers with different meanings: the outer optional is filled once the callback has run,
    // the inner one is empty when the engine had no answer to give. The wait looks at the outer
    // one only.
    std::optional<std::optional<SuggestionsResult>> answer;
    engine.suggestTags(playing, false, false, libraryTags, [&](auto r) { answer = r; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, guardMs));
    ASSERT_TRUE(*answer);
    const SuggestionsResult& result = **answer;
    ASSERT_FALSE(result.suggestions.empty());
    EXPECT_LE(result.suggestions.size(), 8u);
    EXPECT_EQ(result.suggestions.front().tag, "Astronaut");
    EXPECT_EQ(result.suggestions.front().source, QStringLiteral("library"));
    EXPECT_EQ(result.framesSeen, 4); // a 2-second clip is sampled every half second
    EXPECT_EQ(result.model, embeddingModelID());
    EXPECT_EQ(engine.inference()->count(), 0);

    // The same idea explained, and what the frames showed of it for the evidence journal.
    auto classifier = std::dynamic_pointer_cast<LocalClassifier>(engine.builtInClassifier());
    ASSERT_TRUE(classifier);
    const auto why =
        classifier->explainSuggestion({"Astronaut", "library", playing, {}, std::nullopt, "anna"}, cancel);
    ASSERT_TRUE(why && *why);
    EXPECT_EQ((*why)->sentences(), "Looks like your other videos for this tag.");
    std::optional<std::optional<SuggestionSightings>> sightings;
    engine.suggestWithExplanations(playing, result.suggestions, [&](auto r) { sightings = r; });
    ASSERT_TRUE(test::waitUntil([&] { return sightings.has_value(); }, guardMs));
    ASSERT_TRUE(*sightings);
    // One time is reported for each sampled frame, so the journal can relate what was seen to a
    // moment in the clip.
    EXPECT_EQ((*sightings)->times.size(), size_t(*result.framesSeen));
    EXPECT_TRUE((*sightings)->tags.contains("Astronaut"));

    // Trained on the user's answers, the next suggestions carry the head's idea too.
    std::optional<std::expected<std::vector<TrainedHeadFit>, EngineError>> fits;
    // Labels are yes or no for each video: the four Astronaut videos are true, the Camera and
    // Fractal ones false. Without the false ones the head would have nothing to tell the tag apart
    // from.
    std::map<QString, bool> labels;
    BuiltInClassifier::FrameHashes hashes;
    for (const auto& [tag, videos] : libraryTags) {
        for (const auto& [key, list] : videos) {
            labels[key] = tag == "Astronaut";
            hashes[key] = list;
        }
    }
    engine.trainTagHeads({{"Astronaut", labels}}, hashes, [&](auto r) { fits = r; });
    ASSERT_TRUE(test::waitUntil([&] { return fits.has_value(); }, guardMs));
    ASSERT_TRUE(*fits) << fits->error().description().toStdString();
    ASSERT_EQ((*fits)->size(), 1u);
    EXPECT_EQ((*fits)->front().tag, "Astronaut");
    // Without the reset the wait below would end at once on the earlier answer, and the checks
    // would look at suggestions made before the training.
    answer.reset();
    // The library passed here is empty, so no prototype can be built from tagged videos. An
    // Astronaut idea can now come only from the head, which the source "trained" confirms.
    engine.suggestTags(playing, false, false, {}, [&](auto r) { answer = r; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, guardMs));
    ASSERT_TRUE(*answer);
    ASSERT_TRUE((*fits)->front().outcome.fitted)
        << (*fits)->front().outcome.reason.value_or("").toStdString();
    ASSERT_FALSE((*answer)->suggestions.empty());
    EXPECT_EQ((*answer)->suggestions.front().tag, "Astronaut");
    EXPECT_EQ((*answer)->suggestions.front().source, QStringLiteral("trained"));
}

TEST_F(LocalClassifierTest, ThePythonEngineAnswersTheSameIdeasLookAlikesAndFits)
{
    const Library made = makeLibrary();
    ASSERT_FALSE(HasFatalFailure());
    std::map<QString, bool> labels;
    // Training uses the tagged videos alone (all), while the search for look-alikes runs over
    // everything: pool starts as a copy of the untagged videos and gains the tagged ones in the
    // loop, the Astronaut examples included.
    BuiltInClassifier::FrameHashes all, astronauts, pool = made.untagged;
    for (const auto& [tag, videos] : made.tags) {
        for (const auto& [key, list] : videos) {
            labels[key] = tag == "Astronaut";
            all[key] = list;
            pool[key] = list;
            if (tag == "Astronaut")
                astronauts[key] = list;
        }
    }
    struct Answers {
        std::vector<TrainedHeadFit> fits;
        SuggestionsResult ideas;
        CandidatesResult lookAlikes;
    };
    std::map<bool, Answers> answers;
    // Here the order of the engines matters less than in TheTwoEnginesAgree: makeLibrary has
    // already cached the library's vectors, so both fit and search on the same numbers.
    for (bool builtIn : {true, false}) {
        AnalysisEngine::Options options;
        options.supportFolder = support.path();
        options.scriptSource = QStringLiteral(BRC_SOURCE_DIR "/engine/engine.py");
        options.usesBuiltInEngine = [builtIn] { return builtIn; };
        const QString root = support.path();
        options.makeClassifier = [root] { return std::make_unique<LocalClassifier>(root); };
        AnalysisEngine engine(options);
        // Each route fits the heads anew, then suggests with them.
        QFile::remove(TrainedHeads::path(root, "siglip2_base", "anna"));
        std::optional<std::expected<std::vector<TrainedHeadFit>, EngineError>> fits;
        engine.trainTagHeads({{"Astronaut", labels}}, all, [&](auto r) { fits = r; });
        ASSERT_TRUE(test::waitUntil([&] { return fits.has_value(); }, guardMs));
        ASSERT_TRUE(*fits) << builtIn << " " << fits->error().description().toStdString();
        std::optional<std::optional<SuggestionsResult>> ideas;
        engine.suggestTags(made.playing, false, false, made.tags, [&](auto r) { ideas = r; });
        ASSERT_TRUE(test::waitUntil([&] { return ideas.has_value(); }, guardMs));
        ASSERT_TRUE(*ideas) << builtIn << " " << engine.stderrTail().join("\n").toStdString();
        std::optional<std::expected<CandidatesResult, EngineError>> lookAlikes;
        engine.findTagCandidates("Astronaut", astronauts, pool, 30, [&](auto r) { lookAlikes = r; });
        ASSERT_TRUE(test::waitUntil([&] { return lookAlikes.has_value(); }, guardMs));
        ASSERT_TRUE(*lookAlikes) << builtIn;
        answers[builtIn] = {**fits, **ideas, **lookAlikes};
    }
    const Answers& local = answers[true];
    const Answers& python = answers[false];
    ASSERT_EQ(local.fits.size(), 1u);
    EXPECT_TRUE(local.fits.front().outcome.fitted);
    ASSERT_EQ(python.fits.size(), 1u);
    // These are compared exactly. They depend on which videos are held out for checking, so both
    // engines have to make the same split and not merely reach a similar quality.
    EXPECT_EQ(python.fits.front().outcome.videos, local.fits.front().outcome.videos);
    EXPECT_EQ(python.fits.front().outcome.heldOut, local.fits.front().outcome.heldOut);
    EXPECT_EQ(python.fits.front().outcome.precision, local.fits.front().outcome.precision);
    EXPECT_EQ(python.fits.front().outcome.recall, local.fits.front().outcome.recall);

    // Checked first, because two empty lists would agree and the loop below would then compare
    // nothing.
    ASSERT_FALSE(local.ideas.suggestions.empty());
    ASSERT_EQ(python.ideas.suggestions.size(), local.ideas.suggestions.size());
    for (size_t i = 0; i < local.ideas.suggestions.size(); ++i) {
        EXPECT_EQ(python.ideas.suggestions[i].tag, local.ideas.suggestions[i].tag);
        EXPECT_EQ(python.ideas.suggestions[i].source, local.ideas.suggestions[i].source);
        EXPECT_EQ(python.ideas.suggestions[i].frames, local.ideas.suggestions[i].frames);
        // Tag, source and frame count at each rank have to be equal, which fixes the order as
        // well. Only the confidence has some room, for the different arithmetic of the two
        // engines.
        EXPECT_NEAR(python.ideas.suggestions[i].confidence, local.ideas.suggestions[i].confidence, 1e-3);
    }
    EXPECT_EQ(python.ideas.framesSeen, local.ideas.framesSeen);
    EXPECT_EQ(python.ideas.model, local.ideas.model);

    ASSERT_FALSE(local.lookAlikes.candidates.empty());
    ASSERT_EQ(python.lookAlikes.candidates.size(), local.lookAlikes.candidates.size());
    for (size_t i = 0; i < local.lookAlikes.candidates.size(); ++i) {
        EXPECT_EQ(python.lookAlikes.candidates[i].key, local.lookAlikes.candidates[i].key);
        EXPECT_NEAR(python.lookAlikes.candidates[i].score, local.lookAlikes.candidates[i].score, 1e-4);
    }
    EXPECT_EQ(python.lookAlikes.unseenPool, local.lookAlikes.unseenPool);
}

TEST_F(LocalClassifierTest, AnEditedCopyOfATaggedRealPictureGetsItsTagFromTheLibrary)
{
    // Real pictures, each tagged on two clips (as it is, darker); the copies to suggest for are
    // edited as users' copies are: mirrored and brighter, cropped, recompressed and half size.
    installPacks();
    writeMarker(realDigest());
    // The scale step cuts the width to the next even number, 451 to 450 for example, and the -2
    // picks an even height that keeps the proportions.
    const auto edited = [&](const QString& name, const QString& picture, const QString& filter) {
        // H.264 in 4:2:0 needs even sides.
        return clip(
            name, {"-loop", "1", "-i", skimageData + picture, "-vf", filter + ",scale=trunc(iw/2)*2:-2"}, 2);
    };
    const std::map<QString, QString> pictures{{"Cat", "chelsea.png"},   {"Cup", "coffee.png"},
                                              {"Rocket", "rocket.jpg"}, {"Astronaut", "astronaut.png"},
                                              {"Coins", "coins.png"},   {"Motorbike", "motorcycle_left.png"}};
    LocalClassifier classifier(support.path());
    ASSERT_TRUE(classifier.loadModels(false));
    // One request serves all copies: its library is filled once below, and later only the path
    // changes from copy to copy.
    BuiltInClassifier::SuggestionRequest request;
    request.profile = "anna";
    for (const auto& [tag, picture] : pictures) {
        // Three clips are tagged for each picture: as it is, darkened by 0.12, and the upper left
        // three quarters of each side.
        for (const auto& [name, filter] :
             {std::pair{"plain", "null"}, std::pair{"darker", "eq=brightness=-0.12"},
              std::pair{"cropped", "crop=iw*0.75:ih*0.75:0:0"}}) {
            const QString path = edited(tag + "-" + name + ".mp4", picture, filter);
            const auto embedded = classifier.embedFrames(path, cancel);
            ASSERT_TRUE(embedded) << embedded.error().toStdString();
            for (const auto& hash : embedded->hashes)
                request.libraryTags[tag][videoKey(path)].append(*hash);
        }
    }
    // Four of the six tags are asked for; Astronaut and Coins stay in the library as rivals. The
    // Cup copy shows the lower right three quarters while the tagged crop shows the upper left, so
    // these two share just the middle half of each side.
    const struct {
        QString tag;
        QString picture;
        QString filter;
    } copies[] = {
        {"Cat", "chelsea.png", "hflip,eq=brightness=0.1"},
        {"Cup", "coffee.png", "crop=iw*0.75:ih*0.75:iw*0.25:ih*0.25"},
        {"Rocket", "rocket.jpg", "scale=iw/2:-2"},
        {"Motorbike", "motorcycle_left.png", "hflip"},
    };
    for (const auto& copy : copies) {
        request.path = edited("copy of " + copy.tag + ".mp4", copy.picture, copy.filter);
        const auto result = classifier.suggestTags(request, cancel);
        ASSERT_TRUE(result) << result.error().toStdString();
        QStringList ideas;
        for (const TagSuggestion& idea : result->suggestions)
            ideas << idea.tag + "/" + idea.source.value_or("") + "/" + QString::number(idea.confidence);
        // Not fatal, and followed by a continue, so that front() is not called on an empty list
        // and the remaining copies are still tried.
        EXPECT_FALSE(result->suggestions.empty()) << copy.tag.toStdString() << ": no idea";
        if (result->suggestions.empty())
            continue;
        EXPECT_EQ(result->suggestions.front().tag, copy.tag) << ideas.join(", ").toStdString();
        EXPECT_EQ(result->suggestions.front().source, QStringLiteral("library"));
    }
}
