#pragma once
// The text of readings.json, written straight from the reading lists: building a QJsonObject of
// every video first costs more than the whole write.

#include "MetadataFacts.h"

#include <QByteArray>
#include <utility>

namespace brc {

// MetadataFacts::toJson() in JSON's indented form with its keys in order, byte for byte as
// QJsonDocument writes it.
QByteArray readingsText(const MetadataFacts& facts);

// Readings with their text, made together on any thread, so that the GUI thread that stores them
// need not write the text itself.
struct RenderedReadings {
    explicit RenderedReadings(MetadataFacts readings) : facts(std::move(readings)), text(readingsText(facts))
    {
    }
    MetadataFacts facts;
    QByteArray text;
};

} // namespace brc
