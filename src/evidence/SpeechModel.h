#pragma once
// Where the speech model lives and whether its parts are there: the folder "models/speech" of
// the support folder, holding the CMU en-us acoustic model folder, its pronunciation dictionary
// and its language model, as the speech pack installs them (the layout is the model packs').

#include "modelpacks/AICapability.h"

#include <QString>
#include <QStringList>

namespace brc {

inline constexpr auto speechModelFolderName = modelpaths::speechFolder;
inline constexpr auto speechAcousticModelName = modelpaths::speechAcousticModel;
inline constexpr auto speechDictionaryName = modelpaths::speechDictionary;
inline constexpr auto speechLanguageModelName = modelpaths::speechLanguageModel;

// The speech model folder of a support folder.
QString speechModelFolder(const QString& supportFolder);

struct SpeechModelParts {
    QString acousticModel; // a folder
    QString dictionary;
    QString languageModel;
};

// The parts in the folder, with the names of those that are missing.
SpeechModelParts speechModelParts(const QString& folder);
QStringList missingSpeechModelParts(const QString& folder);

} // namespace brc
