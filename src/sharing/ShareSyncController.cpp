#include "ShareSyncController.h"

#include "ShareExchange.h"
#include "library/Library.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

namespace brc {

ShareSyncController::ShareSyncController(ShareExchange& shares, Notify notify, QObject* parent)
    : QObject(parent), m_shares(shares)
{
    connect(&shares, &ShareExchange::troubleFound, this, [notify](const QStringList& notes) {
        notify(QStringLiteral("Some tags files on the shares were left out"),
               notes.join(QStringLiteral("\n\n")));
    });
    connect(&shares, &ShareExchange::publishedInPart, this, [notify](const QStringList& notes) {
        notify(QStringLiteral("Some tags were not published"), notes.join(QStringLiteral("\n\n")));
    });
}

ShareSyncController::~ShareSyncController() = default;

void ShareSyncController::start()
{
    if (std::exchange(m_started, true))
        return;
    // Connected after the app model's own quit observer, so the library's state is saved before
    // the tags are published.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ShareSyncController::publishAtQuit);
    // A publish killed in an earlier run left its temporaries on the shares.
    m_shares.clearOwnLeftovers();
    catchUpAtStart();
}

void ShareSyncController::catchUpAtStart()
{
    auto collect = [shares = QPointer<ShareExchange>(&m_shares)] {
        if (!shares)
            return;
        shares->collectShareTags([shares](const ShareExchange::CollectOutcome& outcome) {
            if (!shares)
                return;
            shares->reportTrouble(outcome.notes);
            shares->publishShareTags([](const PublishResult&) {});
        });
    };
    // After the wiring that attached the library has finished, and once the library is in: the
    // shares are compared with the whole store, never with the empty one shown while it is read.
    Library& library = m_shares.library();
    if (library.loading())
        connect(&library, &Library::loadingChanged, this, collect, Qt::SingleShotConnection);
    else
        QTimer::singleShot(0, this, collect);
}

void ShareSyncController::appDidBecomeActive()
{
    if (!m_started)
        return;
    Library& library = m_shares.library();
    // The catch-up compares the shares with the whole store: while a large library is still read
    // on its worker, asking for the store now would wait for the read on the GUI thread, so the
    // activation is taken up once the library is in.
    if (library.loading()) {
        if (!std::exchange(m_activationWaits, true))
            connect(
                &library, &Library::loadingChanged, this,
                [this] {
                    // A turn of its own, apart from the hand-over of the library.
                    QTimer::singleShot(0, this, [this] {
                        m_activationWaits = false;
                        appDidBecomeActive();
                    });
                },
                Qt::SingleShotConnection);
        return;
    }
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (now - library.lastCatchUp() <= catchUpIntervalSeconds)
        return;
    // The stamp is taken before the work starts, so activations meanwhile start no other.
    library.setLastCatchUp(now);
    collectThenPublish();
}

void ShareSyncController::collectThenPublish()
{
    m_shares.collectShareTags(
        [shares = QPointer<ShareExchange>(&m_shares)](const ShareExchange::CollectOutcome& outcome) {
            if (!shares)
                return;
            shares->reportTrouble(outcome.notes);
            shares->library().publishIfDirty();
        });
}

void ShareSyncController::publishAtQuit()
{
    m_shares.publishAtQuit(quitPublishWaitMs);
}

} // namespace brc

#include "moc_ShareSyncController.cpp"
