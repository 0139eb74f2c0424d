// The identity of the installed image-embedding model: its folder digest and the marker file.

#include "modelpacks/ModelSpace.h"

#include "TestSupport.h"
#include "modelpacks/AICapability.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace brc;
using namespace brc::test;

namespace {

// A well-formed SHA-256 in hex: 64 digits, in lower case because the marker reader refuses upper
// case.
const QString digest64 = QString(64, u'a');

// Takes plain JSON instead of a ModelSpace, so that tests can write markers with missing or wrong
// members.
void writeMarker(const TempFolder& temp, const QJsonObject& marker)
{
    writeAll(temp.file(ModelSpace::markerPath), QJsonDocument(marker).toJson(QJsonDocument::Compact));
}

// The cases below each change a copy of this valid marker, so a refusal can be put down to that
// one change.
QJsonObject goodMarker()
{
    return ModelSpace{ModelSpace::tagAdapter(), digest64, 1280, ModelSpace::tagPreprocess()}.toJson();
}

} // namespace

TEST(ModelSpace, DigestFollowsTheDocumentedByteForm)
{
    TempFolder temp;
    writeAll(temp.file("m/a.bin"), "xyz");
    writeAll(temp.file("m/sub/b.bin"), "");
    QDir().mkpath(temp.file("m/only-folder"));
    // Each file adds a line with its path relative to the model folder and its size, then its
    // bytes. The 3 bytes of a.bin follow "a.bin:3" with no line end after them, as the size
    // already marks where they stop. The empty b.bin adds just its line, and the empty folder adds
    // nothing.
    const QByteArray input = QByteArray("model-space-v1:a.bin:3\nxyz") + "model-space-v1:sub/b.bin:0\n";
    EXPECT_EQ(modelSpaceDigest(temp.file("m"), std::nullopt),
              QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex()));
    // An empty preprocess text counts as none and adds no line of its own.
    EXPECT_EQ(modelSpaceDigest(temp.file("m"), QString()), modelSpaceDigest(temp.file("m"), std::nullopt));
    // The preprocess line comes after all the files, so the same files with another preprocessing
    // give another digest.
    EXPECT_EQ(modelSpaceDigest(temp.file("m"), "p"),
              QString::fromLatin1(QCryptographicHash::hash(input + "model-space-v1:preprocess:p\n",
                                                           QCryptographicHash::Sha256)
                                      .toHex()));
    // A hidden file, as file managers leave behind, is part of the model.
    writeAll(temp.file("m/sub/.hidden"), "1");
    EXPECT_NE(modelSpaceDigest(temp.file("m"), std::nullopt),
              QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex()));
    // A folder without files gives no digest at all, not the hash of empty input; a missing folder
    // is treated alike.
    EXPECT_FALSE(modelSpaceDigest(temp.file("m/only-folder"), std::nullopt));
    EXPECT_FALSE(modelSpaceDigest(temp.file("missing"), std::nullopt));
}

TEST(ModelSpace, StrictAndLenientReaders)
{
    TempFolder temp;
    // The strict reader has three outcomes: an error, a value holding nothing when there is no
    // marker, and a value holding the identity. A missing marker is therefore no error.
    ASSERT_TRUE(readInstalledModelSpace(temp.path()).has_value());
    EXPECT_FALSE(readInstalledModelSpace(temp.path())->has_value());
    EXPECT_FALSE(readModelSpaceMarker(temp.path()));

    writeMarker(temp, goodMarker());
    ASSERT_TRUE(readInstalledModelSpace(temp.path()).has_value());
    EXPECT_EQ(readInstalledModelSpace(temp.path())->value().dim, 1280);
    // The short label is adapter, width and the first 12 digits of the digest.
    EXPECT_EQ(readInstalledModelSpace(temp.path())->value().shortLabel(),
              ModelSpace::tagAdapter() + "-1280@aaaaaaaaaaaa");

    // Looks at the outer result alone, so a marker taken for missing would not pass as invalid. It
    // also leaves the marker on disk for the checks that follow.
    const auto invalid = [&](QJsonObject marker) {
        writeMarker(temp, marker);
        return !readInstalledModelSpace(temp.path()).has_value();
    };
    QJsonObject upper = goodMarker();
    upper["digest"] = digest64.toUpper();
    EXPECT_TRUE(invalid(upper));
    QJsonObject short63 = goodMarker();
    short63["digest"] = digest64.left(63);
    EXPECT_TRUE(invalid(short63));
    QJsonObject other = goodMarker();
    other["adapter"] = "other";
    EXPECT_TRUE(invalid(other));
    QJsonObject noDim = goodMarker();
    noDim.remove("dim");
    EXPECT_TRUE(invalid(noDim));
    // The marker without "dim" is still on disk here: the lenient reader does not accept
    // incomplete markers either.
    EXPECT_FALSE(readModelSpaceMarker(temp.path()));
    QJsonObject zero = goodMarker();
    zero["dim"] = 0;
    EXPECT_TRUE(invalid(zero));
    // "preprocess" may be absent and unknown members are ignored, unlike the adapter, digest and
    // width checked above.
    QJsonObject noPreprocess = goodMarker();
    noPreprocess.remove("preprocess");
    noPreprocess["extra"] = 1;
    EXPECT_FALSE(invalid(noPreprocess));

    // Size limit: exactly 65,536 bytes passes, one more is invalid.
    writeMarker(temp, goodMarker());
    // Spaces after the object are valid JSON, so the padded marker differs from the good one in
    // nothing but its size.
    QByteArray padded = readAll(temp.file(ModelSpace::markerPath));
    padded += QByteArray(65536 - padded.size(), ' ');
    writeAll(temp.file(ModelSpace::markerPath), padded);
    EXPECT_TRUE(readInstalledModelSpace(temp.path()).has_value());
    writeAll(temp.file(ModelSpace::markerPath), padded + " ");
    EXPECT_FALSE(readInstalledModelSpace(temp.path()).has_value());

    // A link to a good marker is invalid for the strict reader, fine for the lenient one.
    writeAll(temp.file("elsewhere.json"), QJsonDocument(goodMarker()).toJson());
    // QFile::link does not replace an existing file, so the old marker has to go first.
    QFile::remove(temp.file(ModelSpace::markerPath));
    QFile::link(temp.file("elsewhere.json"), temp.file(ModelSpace::markerPath));
    EXPECT_FALSE(readInstalledModelSpace(temp.path()).has_value());
    EXPECT_TRUE(readModelSpaceMarker(temp.path()));
    EXPECT_EQ(
        ModelSpace::markerErrorText(ModelSpace::MarkerError::invalid),
        "The installed model identity is unreadable or incompatible. Reinstall the model pack in Settings "
        "before analysing.");
}

TEST(ModelSpace, MatchesTheInstalledModelFolder)
{
    TempFolder temp;
    const QString folder = temp.file(modelpaths::visionModel);
    writeAll(folder + "/model.pt", "weights");
    writeAll(folder + "/model.json", R"({"outputs":[{"name":"embedding","shape":[1,1280]}]})");
    // The digest must be taken with the same preprocess text that the space carries, as it is part
    // of the hashed input.
    const ModelSpace space{ModelSpace::tagAdapter(), *modelSpaceDigest(folder, ModelSpace::tagPreprocess()),
                           1280, ModelSpace::tagPreprocess()};
    EXPECT_TRUE(space.matchesModel(temp.path()));
    // The width is read from the shape of the "embedding" output in model.json: [1,1280] gives
    // 1280.
    EXPECT_EQ(declaredEmbeddingWidth(folder), 1280);
    // One stray file changes the folder's digest, so the recorded identity no longer matches
    // although the weights are the same.
    writeAll(folder + "/.DS_Store", "x");
    EXPECT_FALSE(space.matchesModel(temp.path()));
}
