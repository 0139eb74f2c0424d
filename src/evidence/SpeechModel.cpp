/*
 * Builds the paths of the speech model's parts and looks on disk for each one.
 * missingSpeechModelParts takes its paths from speechModelParts, so both work from the same
 * layout.
 */
#include "SpeechModel.h"

#include <QDir>
#include <QFileInfo>

namespace brc {

QString speechModelFolder(const QString& supportFolder)
{
    return QDir(supportFolder).filePath(QLatin1String(speechModelFolderName));
}

SpeechModelParts speechModelParts(const QString& folder)
{
    const QDir dir(folder);
    return {dir.filePath(QLatin1String(speechAcousticModelName)),
            dir.filePath(QLatin1String(speechDictionaryName)),
            dir.filePath(QLatin1String(speechLanguageModelName))};
}

QStringList missingSpeechModelParts(const QString& folder)
{
    const SpeechModelParts parts = speechModelParts(folder);
    // Names are added in a fixed order, and a folder that does not exist gives all three. An empty
    // list means the parts were found, not that a recognizer can load them.
    QStringList missing;
    // The acoustic model is a folder whose model definition names its phones.
    if (!QFileInfo(parts.acousticModel).isDir() ||
        !QFileInfo(QDir(parts.acousticModel).filePath(QStringLiteral("mdef"))).isFile())
        missing.append(QLatin1String(speechAcousticModelName));
    if (!QFileInfo(parts.dictionary).isFile())
        missing.append(QLatin1String(speechDictionaryName));
    if (!QFileInfo(parts.languageModel).isFile())
        missing.append(QLatin1String(speechLanguageModelName));
    return missing;
}

} // namespace brc
