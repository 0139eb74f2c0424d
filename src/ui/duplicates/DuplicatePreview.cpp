/*
 * Drives the preview from show() to done(). Playback starts at once, while the facts are read as
 * disk work and posted back to the GUI thread. A generation number, raised by both methods, ties
 * each reading to the copy it was started for.
 */
#include "DuplicatePreview.h"

#include "duplicates/PreviewFacts.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/FilePlacement.h"
#include "playback/MpvPlayerEngine.h"

#include <QFileInfo>

namespace brc {

DuplicatePreview::DuplicatePreview(bool headless, QObject* parent)
    : QObject(parent), m_engine(std::make_unique<MpvPlayerEngine>(headless ? MpvPlayerEngine::Output::Headless
                                                                           : MpvPlayerEngine::Output::Window))
{
}

// Defined here because the header only declares the engine class, and unique_ptr needs the full
// type to delete it.
DuplicatePreview::~DuplicatePreview() = default;

QString DuplicatePreview::fileName() const
{
    return fileNameOf(m_path);
}

QObject* DuplicatePreview::engineObject() const
{
    return m_engine.get();
}

void DuplicatePreview::show(const QString& path)
{
    m_path = path;
    m_info.clear();
    emit pathChanged();
    emit infoChanged();
    m_engine->load(path, 0);
    m_engine->play();
    const int generation = ++m_generation;
    QPointer<DuplicatePreview> self(this);
    runDiskWork(DiskWork::videoInfo, path, [self, generation, path] {
        const QFileInfo file(path);
        const std::int64_t size = file.exists() ? file.size() : 0;
        const QString line = factsLine(readMediaFacts(path), size);
        postToGui(self, [generation, line](DuplicatePreview& preview) {
            // If a second copy is shown while the first is being read, the first line comes back
            // with 1 against 2 and is dropped.
            if (preview.m_generation != generation)
                return;
            preview.m_info = line;
            emit preview.infoChanged();
        });
    });
}

void DuplicatePreview::done()
{
    m_engine->pause();
    m_engine->unload();
    // Makes a reading still under way miss, so it cannot fill in the closed sheet.
    ++m_generation;
    m_path.clear();
    emit pathChanged();
}

} // namespace brc

#include "moc_DuplicatePreview.cpp"
