#pragma once
// The project's model packs as scripts/packs/build_packs.py builds them into <build>/packs: made
// on first need (npm, the converter and the golden checks take a few minutes) and kept across
// runs. Processes that need them at once take turns on a lock; the builder itself skips work
// whose inputs did not change.

#include "BuildPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <expected>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace brc::test {

inline QString packsSourceFolder()
{
    return QStringLiteral(BRC_SOURCE_DIR "/scripts/packs");
}

// The build folder of the packs (its "release" holds the archives and the catalogue), or the empty
// text with the builder's complaint in `error` when it could not be built.
inline QString builtPacksFolder(QString* error = nullptr)
{
    static QString failure;
    static const QString folder = [] {
        const QString out = QStringLiteral(BRC_BUILD_DIR "/packs");
        QDir().mkpath(out);
        const int lock =
            ::open(QFile::encodeName(out + "/.lock").constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        ::flock(lock, LOCK_EX);
        const QFileInfo stamp(out + "/stamp");
        bool fresh = stamp.exists();
        for (const char* input : {"packs.json", "tfjs.py", "build_packs.py", "golden/golden.json"})
            fresh =
                fresh && QFileInfo(packsSourceFolder() + "/" + input).lastModified() <= stamp.lastModified();
        QString result = out;
        if (!fresh) {
            QProcess builder;
            builder.setProcessChannelMode(QProcess::MergedChannels);
            builder.start("/usr/bin/python3", {packsSourceFolder() + "/build_packs.py", "--out", out});
            builder.waitForFinished(-1);
            if (builder.exitCode() != 0) {
                failure = QString::fromUtf8(builder.readAll());
                result.clear();
            }
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
        return result;
    }();
    if (error)
        *error = failure;
    return folder;
}

// A model of the built packs (named by its folder under the build's "models") and where the
// program looks for it under a support folder.
struct BuiltModel {
    const char* built;
    const char* installed;
};

// Copies each model's `model.pt` and `model.json` from the built packs to where the program loads
// it under `supportFolder`; the error says what could not be had.
inline std::expected<void, QString> installBuiltModels(const QString& supportFolder,
                                                       std::initializer_list<BuiltModel> models)
{
    QString error;
    const QString packs = builtPacksFolder(&error);
    if (packs.isEmpty())
        return std::unexpected("the packs could not be built: " + error);
    for (const auto& [built, installed] : models) {
        const QString to = supportFolder + "/" + installed;
        QDir().mkpath(to);
        for (const char* file : {"model.pt", "model.json"}) {
            const QString from = packs + "/models/" + built + "/" + file;
            if (!QFile::copy(from, to + "/" + file))
                return std::unexpected("could not copy " + from + " to " + to);
        }
    }
    return {};
}

} // namespace brc::test
