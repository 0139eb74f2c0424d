#pragma once
// The text of readings.json, written straight from the reading lists: building a QJsonObject of
// every video first costs more than the whole write.

#include "JsonFile.h"
#include "MetadataFacts.h"

#include <QByteArray>
#include <memory>
#include <utility>

namespace brc {

// MetadataFacts::toJson() in JSON's indented form with its keys in order, byte for byte as
// QJsonDocument writes it, stray bytes of file names as its escapes (only a lone surrogate that
// stands for no byte is written as U+FFFD, where Qt writes an escape no reader here takes).
QByteArray readingsText(const MetadataFacts& facts);
// The same text handed to a sink in pieces; false once the sink refused one.
bool writeReadingsText(const MetadataFacts& facts, const ByteSink& sink);

// Readings with their text, made together on any thread, so that the GUI thread that stores them
// need not write the text itself.
struct RenderedReadings {
    explicit RenderedReadings(MetadataFacts readings) : facts(std::move(readings)), text(readingsText(facts))
    {
    }
    // The text written beside the readings' file at `path` under a temporary name and flushed to
    // the disk, so that storing them need only put it in place; when that fails the text is kept
    // instead, and the save writes it and tells how it went as ever.
    RenderedReadings(MetadataFacts readings, const QString& path);
    MetadataFacts facts;
    QByteArray text;                         // empty when staged
    std::unique_ptr<StagedFileWrite> staged; // the text, waiting beside the file
};

} // namespace brc
