#pragma once
// How well a transcript matches what was said, word by word: the word error rate (substituted,
// left out and added words over the words said), the share of the shown words that were said and
// the share of the said words that were shown. Words are compared in lower case, letters and
// apostrophes only; the "…" of doubted words is no word.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace brc::test {

inline QStringList wordsOf(const QString& text)
{
    return text.toLower()
        .remove(QRegularExpression(QStringLiteral("[^a-z' ]")))
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

struct WordScore {
    int errors = 0; // word-level edit distance
    int said = 0;
    int shown = 0;
    int right = 0; // shown words that were said, in the alignment

    double wordErrorRate() const { return double(errors) / std::max(1, said); }
    double shownRight() const { return shown ? double(right) / shown : 1.0; }
    double saidShown() const { return double(right) / std::max(1, said); }

    // Adds one transcript of one reference text.
    void add(const QString& reference, const QString& transcript)
    {
        const QStringList saidWords = wordsOf(reference), heardWords = wordsOf(transcript);
        const auto rows = std::size_t(saidWords.size()) + 1, columns = std::size_t(heardWords.size()) + 1;
        std::vector<std::vector<int>> cost(rows, std::vector<int>(columns));
        for (std::size_t i = 0; i < rows; ++i)
            cost[i][0] = int(i);
        for (std::size_t j = 0; j < columns; ++j)
            cost[0][j] = int(j);
        const auto same = [&](std::size_t i, std::size_t j) {
            return saidWords[qsizetype(i - 1)] == heardWords[qsizetype(j - 1)];
        };
        for (std::size_t i = 1; i < rows; ++i)
            for (std::size_t j = 1; j < columns; ++j)
                cost[i][j] = std::min(
                    {cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + (same(i, j) ? 0 : 1)});
        int matched = 0;
        for (std::size_t i = rows - 1, j = columns - 1; i > 0 && j > 0;) {
            if (cost[i][j] == cost[i - 1][j - 1] + (same(i, j) ? 0 : 1)) {
                matched += same(i, j);
                --i;
                --j;
            } else if (cost[i][j] == cost[i - 1][j] + 1) {
                --i;
            } else {
                --j;
            }
        }
        errors += cost[rows - 1][columns - 1];
        said += int(saidWords.size());
        shown += int(heardWords.size());
        right += matched;
    }
};

} // namespace brc::test
