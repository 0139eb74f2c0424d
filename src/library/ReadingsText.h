#pragma once
// The text of readings.json, written straight from the reading lists: building a QJsonObject of
// every video first costs more than the whole write.

#include "MetadataFacts.h"

#include <QByteArray>

namespace brc {

// MetadataFacts::toJson() in JSON's indented form with its keys in order, byte for byte as
// QJsonDocument writes it.
QByteArray readingsText(const MetadataFacts& facts);

} // namespace brc
