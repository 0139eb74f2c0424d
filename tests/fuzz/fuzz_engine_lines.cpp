// The analysis engine's output, as it arrives from the child process in pieces: split into
// lines, each decoded as an event, and a result read by every reply reader the program has.

#include "FuzzSupport.h"
#include "analysis/EngineProtocol.h"
#include "analysis/EngineResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brc;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    EngineLineBuffer buffer;
    // Pieces of 1, 2, 3 … bytes, as reads from a pipe may cut them.
    QByteArrayList lines;
    for (qsizetype at = 0, piece = 1; at < bytes.size(); at += piece, ++piece)
        lines += buffer.append(bytes.mid(at, piece));
    for (const QByteArray& line : lines) {
        fuzz::require(!line.contains('\n'), "a line holds no line break");
        const auto event = parseEngineEvent(line);
        if (!event)
            continue;
        const QJsonObject& reply = event->raw;
        (void)engineStatusText(reply);
        if (const auto result = EngineResult::fromJson(reply)) {
            (void)result->prediction(1'700'000'000);
            (void)result->frameScores();
        }
        (void)suggestionsFromReply(reply);
        (void)peopleFromReply(reply);
        (void)candidatesFromReply(reply);
        (void)trainedHeadFitsFromReply(reply);
        (void)nsfwCorrectionFitFromReply(reply);
        (void)keptAsideFromReply(reply);
        (void)textsFromReply(reply, QStringLiteral("faces"));
    }
    return 0;
}
