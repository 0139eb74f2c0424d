#pragma once
// Grabs one still picture from a video with FFmpeg, in process: the frame shown near a given
// moment, upright, scaled straight from the decoder's picture to each requested size.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace brc {

// How far from the asked moment the grabbed frame may lie, in seconds, on either side. Taking
// the first decoded frame near the moment saves decoding up to it.
inline constexpr double posterTimeTolerance = 2;

// The moment a poster is taken from: a tenth into the video, but never later than 30 s.
double posterFrameTime(double duration);

// The largest size of the display's shape that fits in `box`; never larger than `display`
// itself, never empty.
QSize fitWithin(QSize display, QSize box);

// The frame near posterFrameTime of the video, once per box, each fitted within its box; none
// when the file cannot be opened, has no video, no positive length, or no frame decodes.
std::optional<QList<QImage>> grabPosterFrames(const QString& path, const QList<QSize>& boxes);

} // namespace brc
