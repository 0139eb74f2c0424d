// The Python engine's own copies of the face rules give what the program's give on the same
// input: detector decoding with its guards (short outputs, values that are not finite, a scale of
// zero), overlap suppression, the alignment transform and the aligned crop, byte for byte.

#include "BuildPaths.h"
#include "TestSupport.h"
#include "people/FaceAlignment.h"
#include "people/FaceDetector.h"
#include "people/FaceRegistry.h"

#include <QJsonArray>
#include <QProcess>
#include <cmath>

using namespace brc;

namespace {

// Runs the cases through engine.py's functions and prints their results as one JSON object.
const char* pythonCases = R"PY(
import importlib.util, json, sys
import numpy
spec = importlib.util.spec_from_file_location("engine", sys.argv[1])
e = importlib.util.module_from_spec(spec)
spec.loader.exec_module(e)
nan, inf = float("nan"), float("inf")

s16, b16, s32, b32 = [-10.0] * 8, [0.0] * 128, [-10.0] * 6, [0.0] * 96
s16[3], b16[3 * 16 + 2], b16[3 * 16 + 3] = 10.0, 8.0, 6.0
s32[0], b32[5] = 10.0, nan
s32[1], b32[16 + 2], b32[16 + 3] = 0.5, 20.0, 10.0

def decoded(*args):
    return [[f["x"], f["y"], f["w"], f["h"], f["score"]] + [c for p in f["points"] for c in p]
            for f in e.decode_blazeface(*args)]

def box(x, y, w, h, score):
    return {"x": x, "y": y, "w": w, "h": h, "score": score, "points": []}

out = {
    "decoded": decoded(s16, s32, b16, b32, 32, 2.0),
    "short": decoded(s16, s32[:5], b16[:-1], b32, 32, 2.0),
    "zero scale": decoded(s16, s32, b16, b32, 32, 0.0),
    "kept": [[f["score"] for f in e.suppress_overlaps(case)] for case in (
        [box(0, 0, 10, 10, 0.7), box(4, 0, 10, 10, 0.9)],
        [box(0, 0, 10, 10, 0.7), box(6, 0, 10, 10, 0.9)],
        [box(0, 0, 10, 10, 0.8), box(4.9, 0, 10, 10, 0.8)],
        [box(nan, 0, 10, 10, 0.9), box(0, 0, inf, 10, 0.95), box(0, 0, 1e12, 10, 0.99), box(0, 0, 10, 10, 0.5)],
    )],
    "transforms": [e.alignment_transform(a, b) for a, b in (
        ([(10, 20), (30, 22), (21, 31), (20, 40)], [(5.5, 1.25), (44.0, 13.0), (22.0, 29.5), (13.0, 45.0)]),
        ([(3, 3), (3, 3), (3, 3)], [(0, 0), (1, 0), (0, 1)]),
        ([(3, 3)], [(0, 0)]),
    )],
}
pixels = numpy.zeros((40, 50, 3), dtype=numpy.uint8)
for y in range(40):
    for x in range(50):
        pixels[y, x] = ((x * 7 + y * 3) % 256, (x * x + y) % 256, (x * y) % 256)
out["crops"] = [e.face_hash(e.align_face(pixels, points, 24)[1]) for points in (
    [(15.2, 12.5), (30.1, 13.7), (22.4, 20.9), (22.8, 28.3)],
    [(2.0, 3.0), (12.0, 3.5), (7.0, 8.0), (7.5, 12.0)],
)]
print(json.dumps(out))
)PY";

// Runs pythonCases in an interpreter of its own and parses what it prints. With "-c" the next
// argument becomes sys.argv[1], which is how the script learns where engine.py is. Output that
// does not parse gives an empty object, so the caller checks for that before it compares anything.
QJsonObject runPython()
{
    QProcess python;
    python.start("/usr/bin/python3", {"-c", pythonCases, QStringLiteral(BRC_SOURCE_DIR "/engine/engine.py")});
    EXPECT_TRUE(python.waitForFinished(60000));
    // The error output is read only when the exit code is wrong, so a Python traceback ends up in
    // the failure message.
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Puts the faces in the layout that decoded() prints: x, y, width, height, score, then x and y of
// each landmark. The order must match, because the arrays are compared element by element.
QJsonArray asRows(const std::vector<DetectedFace>& faces)
{
    QJsonArray rows;
    for (const DetectedFace& f : faces) {
        QJsonArray row{f.x, f.y, f.width, f.height, f.score};
        for (const QPointF& p : f.landmarks)
            row << p.x() << p.y();
        // The row goes in as one nested array, like the lists within a list on the Python side.
        rows << row;
    }
    return rows;
}

DetectedFace box(double x, double y, double w, double h, double score)
{
    return DetectedFace{x, y, w, h, {}, score};
}

// The inputs below repeat those in pythonCases by hand. A case changed on one side must be changed
// on the other, in the same position.
TEST(EngineFaceRulesTest, ThePythonEngineDecodesAlignsAndCropsAsTheProgramDoes)
{
    const QJsonObject python = runPython();
    ASSERT_FALSE(python.isEmpty());

    BlazeFaceOutputs out;
    out.scores16.assign(8, -10.f);
    out.boxes16.assign(8 * 16, 0.f);
    out.scores32.assign(6, -10.f);
    out.boxes32.assign(6 * 16, 0.f);
    // Anchor 3 gets a strong score and an 8 × 6 box. At scale 2 it decodes to x = (24 - 4) / 2 =
    // 10, y = (8 - 3) / 2 = 2.5, width 4 and height 3.
    out.scores16[3] = 10.f;
    out.boxes16[3 * 16 + 2] = 8.f;
    out.boxes16[3 * 16 + 3] = 6.f;
    // This anchor scores just as high, but one of its values is not a number, so it must be left
    // out.
    out.scores32[0] = 10.f;
    out.boxes32[5] = NAN;
    // A raw score of 0.5 becomes 1 / (1 + e^-0.5) ≈ 0.62, just above the minimum of 0.6, so this
    // face is kept and tests the limit closely.
    out.scores32[1] = 0.5f;
    out.boxes32[16 + 2] = 20.f;
    out.boxes32[16 + 3] = 10.f;
    BlazeFaceOutputs shortOnes = out;
    // One value too few in one array of each stride: 127 box values for 8 anchors, and 5 scores
    // for 6.
    shortOnes.boxes16.resize(8 * 16 - 1);
    shortOnes.scores32.resize(5);
    EXPECT_EQ(python.value("decoded").toArray(), asRows(decodeBlazeFace(out, 32, 2.0, 0.6)));
    // Two empty lists would also be equal, so the count proves that both good anchors came
    // through.
    EXPECT_EQ(python.value("decoded").toArray().size(), 2);
    EXPECT_EQ(python.value("short").toArray(), asRows(decodeBlazeFace(shortOnes, 32, 2.0, 0.6)));
    EXPECT_EQ(python.value("zero scale").toArray(), QJsonArray{});

    const std::vector<std::vector<DetectedFace>> overlapping = {
        {box(0, 0, 10, 10, 0.7), box(4, 0, 10, 10, 0.9)},
        {box(0, 0, 10, 10, 0.7), box(6, 0, 10, 10, 0.9)},
        {box(0, 0, 10, 10, 0.8), box(4.9, 0, 10, 10, 0.8)},
        {box(NAN, 0, 10, 10, 0.9), box(0, 0, INFINITY, 10, 0.95), box(0, 0, 1e12, 10, 0.99),
         box(0, 0, 10, 10, 0.5)},
    };
    const QJsonArray kept = python.value("kept").toArray();
    // Stops here on a wrong count, since the loop pairs the groups by index.
    ASSERT_EQ(kept.size(), qsizetype(overlapping.size()));
    for (size_t i = 0; i < overlapping.size(); ++i) {
        QJsonArray scores;
        // The limit of 0.3 is passed here, while pythonCases calls suppress_overlaps without one,
        // so this also checks the engine's default. Scores are compared in the order returned.
        for (const DetectedFace& f : suppressOverlaps(overlapping[i], 0.3))
            scores << f.score;
        EXPECT_EQ(kept[qsizetype(i)].toArray(), scores) << i;
    }

    const QJsonArray transforms = python.value("transforms").toArray();
    ASSERT_EQ(transforms.size(), 3);
    const auto transform = alignmentTransform({{10, 20}, {30, 22}, {21, 31}, {20, 40}},
                                              {{5.5, 1.25}, {44.0, 13.0}, {22.0, 29.5}, {13.0, 45.0}});
    ASSERT_TRUE(transform);
    // The order in which the Python function returns its six numbers.
    const double expected[] = {transform->m11(), transform->m12(), transform->m21(),
                               transform->m22(), transform->dx(),  transform->dy()};
    const QJsonArray ours = transforms[0].toArray();
    ASSERT_EQ(ours.size(), 6);
    // Computed coefficients are allowed a tiny difference, unlike the crops below, which must
    // agree exactly.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours[i].toDouble(), expected[i], 1e-9) << i;
    // Three equal points have no spread to take a scale or an angle from. Python answers None,
    // which arrives as a JSON null.
    EXPECT_FALSE(alignmentTransform({{3, 3}, {3, 3}, {3, 3}}, {{0, 0}, {1, 0}, {0, 1}}));
    EXPECT_TRUE(transforms[1].isNull());
    EXPECT_TRUE(transforms[2].isNull());

    // Width comes first here and height first in the numpy array. The pixel at x = 2, y = 1 is red
    // 17, green 5, blue 2 in both.
    QImage image(50, 40, QImage::Format_RGB888);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * x + y) % 256, (x * y) % 256));
    const std::vector<std::vector<QPointF>> landmarks = {
        {{15.2, 12.5}, {30.1, 13.7}, {22.4, 20.9}, {22.8, 28.3}},
        {{2.0, 3.0}, {12.0, 3.5}, {7.0, 8.0}, {7.5, 12.0}}, // partly outside the picture
    };
    const QJsonArray crops = python.value("crops").toArray();
    ASSERT_EQ(crops.size(), 2);
    for (size_t i = 0; i < landmarks.size(); ++i) {
        const auto face = alignFace(image, landmarks[i], 24);
        ASSERT_TRUE(face);
        // The hash is taken over the crop's bytes in blue, green, red order, so a single differing
        // byte shows up as another hash.
        EXPECT_EQ(crops[qsizetype(i)].toString(), faceHash(face->bgr)) << i;
    }
}

} // namespace
