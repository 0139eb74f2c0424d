#pragma once
// Why one tag was suggested for one video: which mechanism proposed it (a wording match of the
// phrase table, the user's trained head, the user's own tags, a named face), how many frames
// supported it against which bar, which phrases won, and the strongest frames. A value record;
// `sentences` says it in one or two sentences.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brc {

struct SuggestionExplanation {
    // One frame that supported the tag.
    struct Hit {
        QString hash;
        double at = 0;     // seconds into the video
        double margin = 0; // the wording margin, or the trained head's probability
        bool operator==(const Hit&) const = default;
    };
    // How many tags of the phrase table cleared the same bar on this video, of how many.
    struct Vocabulary {
        int cleared = 0;
        int total = 0;
        bool operator==(const Vocabulary&) const = default;
    };

    QString tag;
    QString source; // "zeroshot", "trained", "library" or "face"
    double confidence = 0;
    int framesSeen = 0;
    int framesAgreed = 0;
    std::optional<Vocabulary> vocabulary;
    double bar = 0;
    std::optional<QString> winningPhrase;
    std::optional<QString> poolPhrase;
    std::optional<double> poolBest;
    std::vector<Hit> hits; // strongest first
    QStringList learnedFrom;
    std::optional<int> headAgreed;
    std::optional<QString> person;

    // The explanation as one text, chosen by `source`.
    QString sentences() const;
    bool operator==(const SuggestionExplanation&) const = default;
};

} // namespace brc
