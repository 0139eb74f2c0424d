// A prompt table as installed: the description (JSON) and the matrix of float rows. The input is
// the description, a NUL byte, then the matrix. A table that decodes is then used to score
// frames, as the zero-shot suggestions do.

#include "FuzzSupport.h"
#include "suggestions/PromptTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray json = cut < 0 ? bytes : bytes.left(cut);
    const QByteArray matrix = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
    for (const auto& installed :
         {std::optional<ModelSpace>(),
          std::optional<ModelSpace>(ModelSpace{QStringLiteral("siglip2"), QString(64, u'a'), 4, {}})}) {
        const auto table = PromptTable::decode(json, matrix, installed);
        if (!table) {
            (void)table.error().text();
            continue;
        }
        fuzz::require(qint64(table->matrix.size()) == table->rowCount * table->dim, "the matrix is whole");
        // Frames as wide as the rows, narrower and wider.
        std::vector<std::vector<float>> frames;
        for (const qint64 width : {table->dim, qint64(1), table->dim + 3})
            frames.emplace_back(size_t(std::min<qint64>(width, 1 << 16)), 0.5f);
        for (qint64 row = 0; row < std::min<qint64>(table->rowCount, 64); ++row)
            (void)table->rowScore(row, frames.front());
        for (const auto& frame : frames) {
            (void)table->poolBest(frame);
            (void)table->tagMargins(frame);
            (void)table->bestRow(frame);
            for (const PromptTable::Range range : {table->nSFW, table->neutral, table->background})
                (void)table->bestPhrase(range, frame);
        }
        (void)table->suggestions(frames);
    }
    return 0;
}
