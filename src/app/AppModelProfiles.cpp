// The app model's part in the exchange with the other devices: taking their tags in at start-up
// and on becoming active, publishing at quit, and telling the user about files on the shares
// that could not be taken in.

#include "AppModel.h"
#include "library/Library.h"
#include "sharing/ShareExchange.h"

#include <QPointer>
#include <QTimer>

namespace brc {

namespace {

// How long quitting waits for the shares to take this device's unpublished tags.
constexpr int quitPublishWaitMs = 3000;

} // namespace

void AppModel::attachSharing(ShareExchange& shares)
{
    m_shares = &shares;
    connect(&shares, &ShareExchange::troubleFound, this, [this](const QStringList& notes) {
        showNotice(QStringLiteral("Some tags files on the shares were left out"),
                   notes.join(QStringLiteral("\n\n")));
    });
}

void AppModel::catchUpShares()
{
    if (!m_shares)
        return;
    auto collect = [this] {
        m_shares->collectShareTags(
            [shares = QPointer<ShareExchange>(m_shares)](const ShareExchange::CollectOutcome& outcome) {
                if (!shares)
                    return;
                shares->reportTrouble(outcome.notes);
                shares->publishShareTags([](const PublishResult&) {});
            });
    };
    // After the wiring that attached the library has finished, and once the library is in: the
    // shares are compared with the whole store, never with the empty one shown while it is read.
    if (m_library && m_library->loading())
        connect(m_library, &Library::loadingChanged, this, collect, Qt::SingleShotConnection);
    else
        QTimer::singleShot(0, this, collect);
}

void AppModel::collectThenPublish()
{
    if (!m_shares) {
        m_library->publishIfDirty();
        return;
    }
    m_shares->collectShareTags(
        [shares = QPointer<ShareExchange>(m_shares)](const ShareExchange::CollectOutcome& outcome) {
            if (!shares)
                return;
            shares->reportTrouble(outcome.notes);
            shares->library().publishIfDirty();
        });
}

void AppModel::publishAtQuit()
{
    if (m_shares)
        m_shares->publishAtQuit(quitPublishWaitMs);
}

} // namespace brc
