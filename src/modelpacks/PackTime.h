#pragma once
// Time stamps of the model-pack records (receipts, choices, kept versions) are seconds since
// 2001-01-01 00:00:00 UTC, as the records were first written on Macs.

#include <QDateTime>

namespace brc {

inline constexpr double referenceDateOffsetSeconds = 978307200.0; // 1970 → 2001

inline double secondsSinceReferenceDate()
{
    return QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceDateOffsetSeconds;
}

} // namespace brc
