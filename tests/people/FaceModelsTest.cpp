// The face detector's decoding and overlap rules, the alignment transform, and the real faces
// pack on the public-domain pictures of python3-skimage: the astronaut gives one face, its edited
// copies match it above the pack's threshold and the cameraman stays below.

#include "TestSupport.h"
#include "modelpacks/BuiltPacks.h"
#include "people/FaceDetector.h"
#include "people/FaceEmbedder.h"

#include <QBuffer>
#include <cmath>

using namespace brc;

namespace {

const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// Makes a face without landmarks, as the overlap rules are tested on position, size and score
// alone.
DetectedFace box(double x, double y, double w, double h, double score)
{
    return DetectedFace{x, y, w, h, {}, score};
}

TEST(FaceDetectorTest, DecodingSkipsShortOutputsAndValuesThatAreNotFinite)
{
    // Stride 16 on a 32-pixel input: 2 × 2 cells × 2 anchors; stride 32: 1 cell × 6 anchors.
    BlazeFaceOutputs out;
    // Each anchor has one score and 16 box values, so the arrays hold 8 and 128 numbers for stride
    // 16, and 6 and 96 for stride 32. At a raw score of -10 an anchor is far below the limit,
    // which leaves only those set below.
    out.scores16.assign(8, -10.f);
    out.boxes16.assign(8 * 16, 0.f);
    out.scores32.assign(6, -10.f);
    out.boxes32.assign(6 * 16, 0.f);
    out.scores16[3] = 10.f; // cell 1 (x = 1, y = 0), second anchor
    // Values 2 and 3 of an anchor are the width and height in input pixels, here 8 and 6.
    out.boxes16[3 * 16 + 2] = 8.f;
    out.boxes16[3 * 16 + 3] = 6.f;
    out.scores32[0] = 10.f;
    // The score is high enough, so only the value that is not a number can keep this anchor out.
    out.boxes32[0 * 16 + 5] = NAN;
    const auto faces = decodeBlazeFace(out, 32, 2.0, 0.6);
    ASSERT_EQ(faces.size(), 1u);
    // The cell's centre is at (1 + 0.5) × 16 = 24 across and (0 + 0.5) × 16 = 8 down. Half the
    // size is taken off and the result divided by the scale of 2, which gives x = 10 and y = 2.5.
    EXPECT_DOUBLE_EQ(faces[0].x, (24 - 4) / 2.0);
    EXPECT_DOUBLE_EQ(faces[0].y, (8 - 3) / 2.0);
    EXPECT_DOUBLE_EQ(faces[0].width, 4.0);
    // The 16 values are four for the box and twelve for six points.
    EXPECT_EQ(faces[0].landmarks.size(), 6u);
    // The raw score goes through the logistic function, so the limit of 0.6 applies to a value
    // between 0 and 1.
    EXPECT_NEAR(faces[0].score, 1 / (1 + std::exp(-10.0)), 1e-12);

    BlazeFaceOutputs shortOnes = out;
    // Each stride has one array that is too short, so neither may give a face, not even from
    // anchor 3, whose own values are all there.
    shortOnes.boxes16.resize(8 * 16 - 1);
    shortOnes.scores32.resize(5);
    EXPECT_TRUE(decodeBlazeFace(shortOnes, 32, 2.0, 0.6).empty());
    // Positions are divided by the scale, so a scale of zero has to be refused.
    EXPECT_TRUE(decodeBlazeFace(out, 32, 0.0, 0.6).empty());
    EXPECT_TRUE(decodeBlazeFace(BlazeFaceOutputs{}, 256, 1.0, 0.6).empty());
}

TEST(FaceDetectorTest, OverlapsKeepTheStrongestAndDropBoxesThatAreNotWholePixels)
{
    struct Case {
        const char* name;
        std::vector<DetectedFace> in;
        std::vector<double> keptScores;
    };
    // Two 10 × 10 boxes with 6 columns in common: IoU 60 / 140 ≈ 0.43; with 4: 40 / 160 = 0.25.
    const std::vector<Case> cases = {
        {"overlapping: the stronger stays", {box(0, 0, 10, 10, 0.7), box(4, 0, 10, 10, 0.9)}, {0.9}},
        {"apart enough: both stay", {box(0, 0, 10, 10, 0.7), box(6, 0, 10, 10, 0.9)}, {0.9, 0.7}},
        {"equal scores: the first stays", {box(0, 0, 10, 10, 0.8), box(4.9, 0, 10, 10, 0.8)}, {0.8}},
        {"not finite or too large: dropped",
         {box(NAN, 0, 10, 10, 0.9), box(0, 0, INFINITY, 10, 0.95), box(0, 0, 1e12, 10, 0.99),
          box(0, 0, 10, 10, 0.5)},
         {0.5}},
    };
    for (const auto& c : cases) {
        // The limit of 0.3 lies between the two overlaps worked out above. The pair shifted by 4.9
        // has 51 / 149 ≈ 0.34 and so counts as overlapping.
        const auto kept = suppressOverlaps(c.in, 0.3);
        std::vector<double> scores;
        for (const auto& f : kept)
            scores.push_back(f.score);
        // The order is compared too: the strongest face comes first whatever its place in the
        // input.
        EXPECT_EQ(scores, c.keptScores) << c.name;
    }
    // Both boxes score 0.8, so the score cannot tell which one stayed. The position can: x = 0 is
    // the first.
    EXPECT_DOUBLE_EQ(suppressOverlaps({box(0, 0, 10, 10, 0.8), box(4.9, 0, 10, 10, 0.8)}, 0.3)[0].x, 0.0);
}

TEST(FaceDetectorTest, LargePhotosAreScaledDownToTheLimit)
{
    // The longer side is brought to 1600 and the other follows: 4000 × 0.4 = 1600 and 3000 × 0.4 =
    // 1200.
    EXPECT_EQ(limitedForFaces(QImage(4000, 3000, QImage::Format_RGB32)).size(), QSize(1600, 1200));
    // A side of exactly 1600 is within the limit, so the picture keeps its size.
    EXPECT_EQ(limitedForFaces(QImage(1600, 10, QImage::Format_RGB32)).size(), QSize(1600, 10));
    EXPECT_EQ(limitedForFaces(QImage(10, 3200, QImage::Format_RGB32)).size(), QSize(5, 1600));
}

TEST(FaceAlignmentTest, TheTransformRecoversSimilaritiesAndRefusesDegeneratePoints)
{
    const auto tpl = faceTemplate(224);
    // Mapping the template onto itself must change nothing.
    const auto identity = alignmentTransform(tpl, tpl);
    ASSERT_TRUE(identity);
    EXPECT_NEAR(identity->m11(), 1, 1e-9);
    EXPECT_NEAR(identity->m12(), 0, 1e-9);
    EXPECT_NEAR(identity->dx(), 0, 1e-9);

    // The template scaled by 2 and turned by 30° about the origin comes back at half size, turned back.
    const double a = M_PI / 6;
    std::vector<QPointF> turned;
    for (const QPointF& p : tpl)
        turned.emplace_back(2 * (p.x() * std::cos(a) - p.y() * std::sin(a)),
                            2 * (p.x() * std::sin(a) + p.y() * std::cos(a)));
    const auto back = alignmentTransform(turned, tpl);
    ASSERT_TRUE(back);
    // Every point has to land on its template point, which checks scale, rotation and shift
    // together.
    for (size_t i = 0; i < tpl.size(); ++i) {
        EXPECT_NEAR(back->map(turned[i]).x(), tpl[i].x(), 1e-9);
        EXPECT_NEAR(back->map(turned[i]).y(), tpl[i].y(), 1e-9);
    }
    // Half size turned back by 30° gives 0.5 × cos 30° ≈ 0.433.
    EXPECT_NEAR(back->m11(), 0.5 * std::cos(a), 1e-9);

    // Four equal points have no extent, so no scale or angle can be worked out from them.
    const std::vector<QPointF> same(4, QPointF(3, 3));
    EXPECT_FALSE(alignmentTransform(same, tpl));
    EXPECT_FALSE(alignmentTransform({QPointF(1, 1)}, {QPointF(2, 2)}));
    EXPECT_FALSE(alignmentTransform(tpl, std::vector<QPointF>(4, QPointF(5, 5)))); // zero scale
    EXPECT_FALSE(
        alignFace(QImage(50, 50, QImage::Format_RGB32), {QPointF(1, 1), QPointF(2, 2), QPointF(3, 3)}, 224));
    EXPECT_FALSE(alignFace(QImage(), tpl, 224));
}

TEST(FaceAlignmentTest, OutsideTheImageIsBlackAndTheBytesAreBlueGreenRed)
{
    // The picture is 8 × 8 and the crop 16 × 16, so with the identity transform only the top-left
    // quarter of the crop has picture under it.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 50));
    const auto face = alignFace(image, faceTemplate(16), 16); // the identity: the top-left 16 × 16
    ASSERT_TRUE(face);
    // 768 bytes: three for each pixel, with no padding at the ends of the rows.
    EXPECT_EQ(face->bgr.size(), 16 * 16 * 3);
    // The cast is needed because a plain char may be signed, and 200 would then read as -56.
    EXPECT_EQ(quint8(face->bgr[0]), 50);
    EXPECT_EQ(quint8(face->bgr[1]), 100);
    EXPECT_EQ(quint8(face->bgr[2]), 200);
    EXPECT_EQ(face->image.pixel(0, 0), qRgb(200, 100, 50));
    EXPECT_EQ(face->image.pixel(15, 15), qRgb(0, 0, 0));
}

// Loads the real detector and embedder from built packs into a fresh support folder for each test,
// so a test may change the installed files.
class RealFaceModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto installed = test::installBuiltModels(
            support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
        ASSERT_TRUE(installed) << installed.error().toStdString();
        auto d = FaceDetector::load(support.path());
        ASSERT_TRUE(d) << d.error().text().toStdString();
        detector = std::move(*d);
        auto e = FaceEmbedder::load(support.path());
        ASSERT_TRUE(e) << e.error().text().toStdString();
        embedder = std::move(*e);
    }

    // Takes a picture through the whole chain: limit the size, detect, align the first face, embed
    // the crop. A picture without a face gives an empty vector, so callers check the size where
    // that matters.
    std::vector<float> vectorOf(const QImage& image, DetectedFace* found = nullptr)
    {
        const auto faces = detector->detect(limitedForFaces(image));
        EXPECT_TRUE(faces);
        if (!faces || faces->empty())
            return {};
        if (found)
            *found = faces->front();
        // The picture is limited in the same way as for detection, because the landmarks are in
        // the pixels of the limited picture.
        const auto crop = alignFace(limitedForFaces(image), faces->front().landmarks, embedder->space().side);
        EXPECT_TRUE(crop);
        auto v = embedder->embed({crop->image});
        EXPECT_TRUE(v) << v.error().toStdString();
        return v ? v->front() : std::vector<float>{};
    }

    test::TempFolder support;
    std::unique_ptr<FaceDetector> detector;
    std::unique_ptr<FaceEmbedder> embedder;
};

// The dot product, which is the cosine for vectors of length 1. An empty vector gives 0, so a face
// that was not found falls below the threshold.
double cosine(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += double(a[i]) * b[i];
    return sum;
}

TEST_F(RealFaceModelsTest, TheAstronautIsOnePersonInEveryEditAndTheCameramanAnother)
{
    const FaceSpace space = embedder->space();
    EXPECT_EQ(space.dimension, 1024);
    EXPECT_EQ(space.side, 224);
    EXPECT_DOUBLE_EQ(space.threshold, 0.65);
    // The description read from the support folder must agree with the one the loaded model gives.
    EXPECT_EQ(FaceSpace::installed(support.path()), space);

    const QImage astronaut(skimageData + "astronaut.png");
    ASSERT_FALSE(astronaut.isNull());
    const auto faces = detector->detect(astronaut);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 1u);
    const DetectedFace& face = faces->front();
    const QRectF box(face.x, face.y, face.width, face.height);
    // Landmarks 0 and 1 are the eyes, and the next check fixes their order: the one further left
    // in the picture comes first.
    for (int eye : {0, 1})
        EXPECT_TRUE(box.contains(face.landmarks[size_t(eye)])) << eye;
    EXPECT_LT(face.landmarks[0].x(), face.landmarks[1].x());

    const auto original = vectorOf(astronaut);
    ASSERT_EQ(original.size(), 1024u);
    QImage brighter = astronaut.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < brighter.height(); ++y)
        for (int x = 0; x < brighter.width(); ++x) {
            const QRgb p = brighter.pixel(x, y);
            // Every channel is multiplied by 1.4 and held at 255: 100 becomes 140, and 200 would
            // be 280 and becomes 255.
            brighter.setPixel(x, y,
                              qRgb(std::min(255, qRed(p) * 14 / 10), std::min(255, qGreen(p) * 14 / 10),
                                   std::min(255, qBlue(p) * 14 / 10)));
        }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // A quality of 20 compresses strongly, so the face has to be recognised through visible JPEG
    // damage.
    astronaut.save(&buffer, "JPEG", 20);
    const std::vector<std::pair<const char*, QImage>> edits = {
        {"flipped", astronaut.mirrored(true, false)},
        {"half size", astronaut.scaled(256, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
        {"brighter", brighter},
        {"JPEG 20", QImage::fromData(jpeg, "JPEG")},
        // A camera photo far over the limit still gives its face.
        {"2400 pixels", astronaut.scaled(2400, 2400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
    };
    for (const auto& [name, image] : edits)
        EXPECT_GE(cosine(original, vectorOf(image)), space.threshold) << name;

    const QImage camera(skimageData + "camera.png");
    const auto other = vectorOf(camera);
    // An empty vector has a cosine of 0 and would pass the next check, so the size proves first
    // that a face was found.
    ASSERT_EQ(other.size(), 1024u);
    EXPECT_LT(cosine(original, other), space.threshold);
}

TEST_F(RealFaceModelsTest, ErrorsNameWhatIsMissing)
{
    test::TempFolder empty;
    const auto none = FaceDetector::load(empty.path());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "the face detector is not installed at " + empty.file("tags/yunet.mlmodelc"));
    EXPECT_EQ(FaceEmbedder::load(empty.path()).error().text(),
              "the face recognition model is not installed at " + empty.file("tags/sface.mlmodelc"));
    // Replaces the description that SetUp installed with one whose output has three dimensions.
    // The model's other files stay, so the shape alone is the reason for the refusal.
    test::writeAll(
        support.file("tags/sface.mlmodelc/model.json"),
        R"({"inputs":[{"name":"image","shape":[-1,3,224,224]}],"outputs":[{"name":"embedding","shape":[-1,512,2]}]})");
    EXPECT_EQ(FaceEmbedder::load(support.path()).error().text(),
              "the face recognition model outputs [-1, 512, 2] — it must give one vector per face");
    EXPECT_FALSE(FaceSpace::installed(support.path()));
    // A picture without pixels gives an empty list and not an error.
    EXPECT_TRUE(detector->detect(QImage(0, 0, QImage::Format_RGB32))->empty());
}

} // namespace
