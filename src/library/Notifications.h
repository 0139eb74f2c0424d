#pragma once
// The process-wide notification centre: one object whose signals carry the program's
// notifications, so that subsystems can announce things without knowing who listens.

#include <QObject>
#include <QString>

namespace brc {

class Notifications final : public QObject {
    Q_OBJECT
public:
    static Notifications& instance();

signals:
    // "Brindlecast.profileChanged": the slug of the profile now open; empty after it was closed.
    void profileChanged(const QString& slug);
    // "Brindlecast.suggestTagsRequested": the path of the video to look at again for tag ideas.
    void suggestTagsRequested(const QString& path);
    // "Brindlecast.transcribeRequested": the path of the video to transcribe.
    void transcribeRequested(const QString& path);
    // "Brindlecast.transcribeCancelled": stop the running transcription.
    void transcribeCancelled();
};

} // namespace brc
