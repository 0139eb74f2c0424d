/*
 * Finds videos that look like those carrying the open tag, and widens the search by having
 * unreadable videos analysed again. A search goes from start to run, which checks the files as
 * disk work, then to sorted, which either asks the engine for candidates or first sends tagged
 * videos to be analysed. Its answer goes to answered, which may pass a batch on to reanalyse. When
 * an analysis ends, engineMoved or analysisEnded starts the search again for the tag in
 * m_pendingTag. The sets m_handedOver, m_widened, m_stopped and m_gone remember what was tried, so
 * that these rounds come to an end.
 */
#include "LookAlikeSearch.h"

#include "analysis/AnalysisStore.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIController.h"
#include "suggestions/LookAlikes.h"
#include "suggestions/SuggestionStore.h"

namespace brc {

namespace {

// The most candidates asked of the engine for one search.
constexpr int requestLimit = 30;
// The most frame hashes taken from one video, so a record with 14 frame scores gives its first 10.
constexpr int framesPerVideo = 10;
// The most videos handed over for re-analysis in one round; what is left waits for the next
// search.
constexpr int batchLimit = 250;

QString videos(qsizetype count)
{
    return count == 1 ? QStringLiteral("video") : QStringLiteral("videos");
}

QString number(qsizetype count)
{
    return QString::number(count);
}

} // namespace

QString tooUnlikeSentence(const QString& tag, double spread, double limit)
{
    // The arg calls bind to the last literal only, before the pieces are joined, so a tag that
    // itself contains "%1" is shown as it is.
    return QStringLiteral("The videos tagged “") + tag +
           QStringLiteral("” look too unlike each other to stand for one look (spread %1; above %2 few "
                          "look-alikes are found). A tag for one kind of subject or scene finds more.")
               .arg(spread, 0, 'f', 2)
               .arg(limit, 0, 'f', 2);
}

// Compares the revision stored with each analysis against the file as it is now. A record without
// a stored revision is skipped, as there is nothing to compare. A file with no current revision,
// such as one that is gone, counts as changed. It looks at the disk once per record, so run()
// calls it as disk work.
QSet<QString> keysChangedOnDisk(const QHash<QString, VideoAnalysis>& records)
{
    QSet<QString> changed;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (!it->sourceRevision)
            continue;
        const auto now = SourceRevision::current(pathFromVideoKey(it.key()));
        if (!now || !now->matches(*it->sourceRevision))
            changed.insert(it.key());
    }
    return changed;
}

// Sorts in two passes. The first goes over the analysis records and finds the examples (tagged,
// with usable frames), the pool (untagged, with usable frames) and what the search cannot read.
// The second goes over the tags, because a tagged video that was never analysed has no record and
// would not be met in the first. A key can be in more than one list: a tagged video from an
// earlier model is in earlierModel and also in stillToAnalyse or givenUp.
LookAlikeSort sortForLookAlikes(const LookAlikeInput& input)
{
    LookAlikeSort sort;
    // Tags are compared without regard to case, so a video tagged "Beach" is an example for
    // "beach".
    const auto carries = [&](const QString& key) {
        const auto found = input.tags->constFind(key);
        return found != input.tags->cend() &&
               std::any_of(found->begin(), found->end(),
                           [&](const QString& t) { return t.compare(input.tag, Qt::CaseInsensitive) == 0; });
    };
    for (auto it = input.records->cbegin(); it != input.records->cend(); ++it) {
        const QString& key = it.key();
        const VideoAnalysis& record = *it;
        const bool tagged = carries(key);
        const bool failed = record.phase == AnalysisPhase::failed;
        if (input.changedOnDisk.contains(key)) {
            if (!failed)
                sort.unreadable << key;
            if (tagged)
                sort.changedOnDisk << key;
            continue;
        }
        if (input.hidden->contains(key))
            continue;
        // Only results of the model now in use can serve as example or pool. Tagged videos are
        // listed by reason, for the sentence that answered() adds to the note; untagged ones
        // become candidates for re-analysis unless their analysis failed.
        if (!record.prediction || record.prediction->modelID != input.modelID) {
            if (tagged)
                (record.prediction ? sort.earlierModel : sort.notAnalysed) << key;
            else if (!failed)
                sort.unreadable << key;
            continue;
        }
        QStringList hashes;
        for (std::size_t i = 0; i < record.frameScores.size() && i < std::size_t(framesPerVideo); ++i)
            hashes << record.frameScores[i].hash;
        if (hashes.isEmpty()) {
            if (!failed)
                sort.unreadable << key;
            continue;
        }
        // A tagged video is an example whatever verdict is stored for it. The rejected test may be
        // left unset, in which case no untagged video is held back.
        if (tagged)
            sort.examples[key] = hashes;
        else if (!(input.rejected && input.rejected(key)))
            sort.pool[key] = hashes;
    }
    for (auto it = input.tags->cbegin(); it != input.tags->cend(); ++it) {
        const QString& key = it.key();
        if (!carries(key) || input.hidden->contains(key) || sort.examples.contains(key))
            continue;
        const auto record = input.records->constFind(key);
        // Only what an analysis can still make an example of waits for one: not a video whose
        // analysis failed, not one the user settled (the engine leaves those alone), and not one
        // already handed over once, whose analysis did not give it usable frames.
        const bool settled = record != input.records->cend() && record->userLabel;
        const bool failed = record != input.records->cend() && record->phase == AnalysisPhase::failed;
        if (failed || settled || input.handedOver.contains(key))
            sort.givenUp << key;
        else
            sort.stillToAnalyse << key;
    }
    // Gives the list the same order each time, whatever order the tags were walked in; sorted()
    // hands the videos over in this order.
    std::sort(sort.stillToAnalyse.begin(), sort.stillToAnalyse.end());
    return sort;
}

LookAlikeSearch::LookAlikeSearch(Library& library, AIController& ai, PlaybackController& player,
                                 QObject* parent)
    : QObject(parent), m_library(library), m_ai(&ai), m_player(&player), m_lastTag(openTag())
{
    if (AnalysisEngine* engine = ai.analysisEngine())
        connect(engine, &AnalysisEngine::phaseChanged, this, &LookAlikeSearch::engineMoved);
    connect(&player, &PlaybackController::playlistChanged, this, &LookAlikeSearch::openTagMoved);
    connect(&player, &PlaybackController::modeChanged, this, &LookAlikeSearch::openTagMoved);
}

std::optional<QString> LookAlikeSearch::openTag() const
{
    // The search has a tag only while the player is in tag mode; in other modes this is none, and
    // start() does nothing.
    if (!m_player || m_player->mode() != PlayMode::tag)
        return std::nullopt;
    return m_player->tagName();
}

// Without a controller or an engine this says not busy, so callers that need the engine check for
// it themselves.
bool LookAlikeSearch::engineBusy() const
{
    return m_ai && m_ai->analysisEngine() && m_ai->analysisEngine()->isBusy();
}

void LookAlikeSearch::setLoading(bool on)
{
    m_loading = on;
    emit changed();
}

void LookAlikeSearch::append(const QString& sentence)
{
    // Adds to the note after a space, or begins it when there is none yet, so the sentences of one
    // answer read as one paragraph.
    m_note = m_note && !m_note->isEmpty() ? *m_note + QLatin1Char(' ') + sentence : sentence;
    emit changed();
}

void LookAlikeSearch::toggle()
{
    // When the feature is not ready the switch stays as it was.
    if (!m_ai || !m_ai->ensureFeatureReady(AICapability::Feature::tags))
        return;
    // Turning the search on with no tag open is allowed: start() returns at once, and openTagMoved
    // starts the search when a tag opens. Turning it off forgets the pending tag, so the end of a
    // running analysis does not start another search.
    m_on = !m_on;
    if (m_on) {
        // Turned on anew: what a stopped analysis left may be handed over again.
        m_stopped.clear();
        start();
    } else
        m_pendingTag.reset();
    emit changed();
}

void LookAlikeSearch::start()
{
    const auto tag = openTag();
    if (!tag)
        return;
    // Clears what the last search showed before the disk work begins, so old candidates do not
    // stand under a new search.
    m_loading = true;
    m_note.reset();
    m_candidates.clear();
    emit changed();
    run(*tag);
}

void LookAlikeSearch::engineMoved()
{
    if (!m_ai || !m_ai->analysisEngine() ||
        m_ai->analysisEngine()->phase().kind != AnalysisEngine::Phase::Kind::idle)
        return;
    // Starts again only if the search is still on and the tag that waited is still the open one.
    // The pending tag is dropped before start(), so a second idle signal does not start the same
    // search twice.
    if (m_pendingTag && m_on && openTag() == m_pendingTag) {
        m_pendingTag.reset();
        start();
    }
}

void LookAlikeSearch::analysisEnded(const QString& tag)
{
    // The end of an analysis can be heard here and in engineMoved. Whichever finds the engine free
    // first takes the pending tag, and the other then finds none. If the engine is still busy
    // here, engineMoved starts the search later.
    setLoading(false);
    // The analysis may have ended without the engine ever changing its phase (refused, or
    // nothing left to analyse): the search then runs again now rather than wait for a change
    // that never comes.
    if (m_pendingTag == tag && m_on && openTag() == tag && !engineBusy()) {
        m_pendingTag.reset();
        start();
    }
}

void LookAlikeSearch::openTagMoved()
{
    const auto tag = openTag();
    // The playlist can change while the tag stays the same, which must not start a new search. The
    // last tag is noted even while the search is off, so the comparison stays true to what is
    // open.
    if (tag == m_lastTag)
        return;
    m_lastTag = tag;
    if (!m_on)
        return;
    // What was pending belonged to the tag just left.
    m_pendingTag.reset();
    if (tag) {
        start();
    } else {
        m_candidates.clear();
        m_note.reset();
        emit changed();
    }
}

void LookAlikeSearch::run(const QString& tag)
{
    AnalysisStore* store = m_ai ? m_ai->analysisStore() : nullptr;
    if (!store) {
        setLoading(false);
        return;
    }
    // The videos may lie on shares: their files are looked at among the other quick looks at files.
    runDiskWork(DiskWork::fileChecks,
                [self = QPointer<LookAlikeSearch>(this), records = store->records(), tag] {
                    // Works on a copy of the records taken on the GUI thread, so the store can
                    // change meanwhile. sorted() then reads the live records again and uses only
                    // the set of changed keys from here.
                    QSet<QString> changed = keysChangedOnDisk(records);
                    postToGui(self, [tag, changed = std::move(changed)](LookAlikeSearch& search) {
                        search.sorted(tag, changed);
                    });
                });
}

void LookAlikeSearch::sorted(const QString& tag, const QSet<QString>& changedOnDisk)
{
    // Asked for again, since time has passed in the disk work and either may be gone.
    AnalysisStore* store = m_ai ? m_ai->analysisStore() : nullptr;
    AnalysisEngine* engine = m_ai ? m_ai->analysisEngine() : nullptr;
    if (!store || !engine) {
        setLoading(false);
        return;
    }
    SuggestionStore* suggestions = m_ai->suggestionStore();
    LookAlikeInput input;
    // The input points into the live store and library, which is enough because the sorting
    // finishes before this method goes on. The result holds its own data and can be copied into
    // the engine's callback.
    input.records = &store->records();
    input.changedOnDisk = changedOnDisk;
    input.tags = &m_library.tags();
    input.hidden = &m_library.hidden();
    input.tag = tag;
    input.modelID = embeddingModelID();
    input.rejected = [suggestions, tag](const QString& key) {
        if (!suggestions)
            return false;
        const auto record = suggestions->suggestions(key);
        if (!record)
            return false;
        const auto verdict = record->verdicts.find(tag);
        return verdict != record->verdicts.end() && verdict->second == SuggestionVerdict::rejected;
    };
    input.handedOver = m_handedOver;
    const LookAlikeSort sort = sortForLookAlikes(input);
    const int n = sort.tagged();

    // Too few examples is final only when nothing is left to analyse. With one example and three
    // videos still to analyse, the search goes on to the analysis, which may bring the second.
    if (sort.stillToAnalyse.isEmpty() && sort.examples.size() < 2) {
        m_note =
            QStringLiteral("“") + tag + QStringLiteral("” has ") + number(n) + QStringLiteral(" tagged ") +
            videos(n) +
            QStringLiteral(". Two are needed before the AI can work out what the tag looks like — tag one "
                           "more and try again.");
        setLoading(false);
        return;
    }
    if (sort.stillToAnalyse.isEmpty()) {
        // Hands the sort along by copy: answered() needs its lists to say why some tagged videos
        // did not take part.
        engine->findTagCandidates(tag, sort.examples, sort.pool, requestLimit,
                                  [self = QPointer<LookAlikeSearch>(this), tag,
                                   sort](std::expected<CandidatesResult, EngineError> answer) {
                                      if (!self)
                                          return;
                                      if (!answer) {
                                          self->m_note = answer.error().description();
                                          self->setLoading(false);
                                          return;
                                      }
                                      self->answered(tag, sort, *answer);
                                  });
        return;
    }
    const qsizetype m = sort.stillToAnalyse.size();
    // Set before the hand-over, because both ways an analysis can end look at it to decide whether
    // to search again.
    m_pendingTag = tag;
    // Nothing is queued or marked as handed over here, so the videos are still in stillToAnalyse
    // when engineMoved starts the search again.
    if (engineBusy() || !m_ai->ai().isReady(AICapability::Feature::classify)) {
        m_note = number(m) + QStringLiteral(" tagged ") + videos(m) + QStringLiteral(" for “") + tag +
                 QStringLiteral("” still to analyse — the search starts the moment the engine is free.");
        setLoading(false);
        return;
    }
    QStringList paths;
    for (const QString& key : sort.stillToAnalyse) {
        const QString path = pathFromVideoKey(key);
        paths << path;
        // A new record is queued; a finished one without a user's answer is queued again.
        store->enqueue({path});
        store->requeue({path});
        // Lets a video be handed over once only. Say three are analysed and one of them yields no
        // frames: the next sorting puts that one in givenUp, stillToAnalyse is empty, and the
        // search runs with the other two instead of analysing the third for ever.
        m_handedOver.insert(key);
    }
    m_note = QStringLiteral("Analysing ") + number(m) + QStringLiteral(" tagged ") + videos(m) +
             QStringLiteral(" for “") + tag + QStringLiteral("” — the search runs as soon as that finishes.");
    emit changed();
    m_ai->classify(paths, [self = QPointer<LookAlikeSearch>(this), tag](bool) {
        if (self)
            self->analysisEnded(tag);
    });
}

void LookAlikeSearch::answered(const QString& tag, const LookAlikeSort& sort, const CandidatesResult& answer)
{
    int leftOut = 0;
    m_candidates.clear();
    for (const auto& candidate : answer.candidates) {
        // The engine can name a video whose file has moved since; such a video is counted and not
        // offered.
        if (fileExistsAt(pathFromVideoKey(candidate.key)))
            m_candidates.append({candidate.key, candidate.score});
        else
            ++leftOut;
    }
    // The engine's reason is used only when no candidate is left to show. If four were found and
    // one file is gone, the note speaks of the one skipped.
    if (m_candidates.isEmpty() && answer.reason)
        m_note = *answer.reason;
    else if (leftOut > 0)
        m_note = number(leftOut) + QStringLiteral(" candidate") +
                 (leftOut == 1 ? QString() : QStringLiteral("s")) +
                 QStringLiteral(" skipped — the file has moved from the path the AI had cached it under.");
    if (answer.tooUnlike())
        append(tooUnlikeSentence(tag, *answer.spread, *answer.spreadLimit));
    // Shows the candidates now; the steps below may still start an analysis that takes much
    // longer.
    emit changed();

    // Explains which tagged videos did not steer the search. With 12 tagged, 2 from an earlier
    // model and 1 never analysed, both counts are joined by "and" into one sentence.
    QStringList parts;
    if (!sort.earlierModel.isEmpty())
        parts << number(sort.earlierModel.size()) + QStringLiteral(" were analysed with an earlier model");
    if (!sort.changedOnDisk.isEmpty())
        parts << number(sort.changedOnDisk.size()) +
                     QStringLiteral(" changed on disk after they were analysed");
    if (!sort.notAnalysed.isEmpty())
        parts << number(sort.notAnalysed.size()) + QStringLiteral(" have not been analysed yet");
    if (!parts.isEmpty())
        append(QStringLiteral("Of the ") + number(sort.tagged()) + QStringLiteral(" videos tagged “") + tag +
               QStringLiteral("”, ") + parts.join(QStringLiteral(" and ")) +
               QStringLiteral(" — run Classify so they can steer the search."));

    AnalysisStore* store = m_ai ? m_ai->analysisStore() : nullptr;
    if (!store) {
        setLoading(false);
        return;
    }
    const QHash<QString, VideoAnalysis>& records = store->records();
    const QSet<QString> gone = m_gone;
    // Videos whose re-analysis was stopped are told apart: they were never read again.
    QSet<QString> stopped;
    // Takes out the keys whose re-analysis was stopped and collects them in a set, so a key that
    // is in both lists is counted once.
    const auto notStopped = [&](const QStringList& keys) {
        QStringList kept;
        for (const QString& key : keys)
            if (m_stopped.contains(key))
                stopped.insert(key);
            else
                kept << key;
        return kept;
    };
    // The test is true for a video that must not be handed over again: it has no record, its file
    // was not found earlier, the user has settled it, or its analysis failed. m_widened holds back
    // those already re-analysed.
    const LookAlikes::Batch batch = LookAlikes::unseenBatch(
        notStopped(answer.unseen), notStopped(sort.unreadable), m_widened,
        [&records, &gone](const QString& key) {
            const auto record = records.constFind(key);
            return record == records.cend() || gone.contains(key) || record->userLabel ||
                   record->phase == AnalysisPhase::failed;
        },
        batchLimit);
    const int e = batch.beforeCut;
    const int s = batch.leftByTest;
    const int w = batch.leftBySet;
    const int h = int(stopped.size());
    const auto classifyBlocker = m_ai->ai().explainBlocker(AICapability::Feature::classify);
    if (!batch.keys.isEmpty() && !classifyBlocker) {
        // As in sorted(), the tag waits for the idle engine, and the next search works out its
        // batch anew.
        if (engineBusy()) {
            m_pendingTag = tag;
            append(number(e) + QStringLiteral(" more ") + videos(batch.keys.size()) +
                   QStringLiteral(
                       " the search cannot read yet — analysing them as soon as the engine is free."));
            setLoading(false);
            return;
        }
        QStringList paths;
        for (const QString& key : batch.keys)
            paths << pathFromVideoKey(key);
        // Whether the files are there is asked as disk work, since the batch can be long and lie
        // on shares. Loading stays on until reanalyse() or the end of the analysis turns it off.
        runDiskWork(DiskWork::fileChecks, [self = QPointer<LookAlikeSearch>(this), tag, paths, e] {
            auto [existing, missing] = LookAlikes::existingPaths(paths);
            postToGui(self,
                      [tag, paths, e, existing = std::move(existing), missing](LookAlikeSearch& search) {
                          search.reanalyse(tag, paths, e, existing, missing);
                      });
        });
        return;
    }
    // Reached only when no batch is handed over, because there is nothing to hand over or
    // classifying is blocked. The rest is summed up with its reasons.
    if (e + s + w + h > 0 || answer.unseenPool > 0) {
        QStringList why;
        if (classifyBlocker)
            why << *classifyBlocker;
        if (w > 0)
            why << number(w) + QStringLiteral(" were re-analysed this session and are still unreadable");
        if (h > 0)
            why << number(h) + QStringLiteral(" were not re-analysed — their analysis was stopped");
        if (s > 0)
            why << number(s) +
                       QStringLiteral(" cannot be re-analysed — the engine has given up on them, you have "
                                      "settled them, or the file has moved away from where it was cached");
        if (why.isEmpty())
            why << QStringLiteral("run Classify to widen the search");
        // Takes the larger of the two counts, not their sum, as they can speak of the same videos.
        // With 3 left by the test, 2 by the set and 1 stopped the sum is 6; an unseenPool of 5
        // gives 6, one of 9 gives 9.
        append(number(std::max<qint64>(e + s + w + h, answer.unseenPool)) +
               QStringLiteral(" videos the search cannot read — ") + why.join(QStringLiteral(", and ")) +
               QStringLiteral("."));
    }
    setLoading(false);
}

void LookAlikeSearch::reanalyse(const QString& tag, const QStringList& batch, int eligible,
                                const QStringList& existing, int missing)
{
    // What is in the batch but not among the existing files is remembered in m_gone, so later
    // searches do not choose it again.
    const QSet<QString> there(existing.begin(), existing.end());
    for (const QString& path : batch)
        if (!there.contains(path))
            m_gone.insert(videoKey(path));
    if (existing.isEmpty()) {
        append(
            QStringLiteral("None of the ") + number(batch.size()) +
            QStringLiteral(" videos the search cannot read are still where they were cached — the files have "
                           "moved, so nothing was re-analysed."));
        setLoading(false);
        return;
    }
    AnalysisStore* store = m_ai ? m_ai->analysisStore() : nullptr;
    if (!store) {
        setLoading(false);
        return;
    }
    const qsizetype x = existing.size();
    m_pendingTag = tag;
    // Marks each video as tried before it is handed over. A video that is still unreadable
    // afterwards is left out of the next batch, so with 400 eligible the first round takes up to
    // 250 and the next moves on to the rest.
    for (const QString& path : existing)
        m_widened.insert(videoKey(path));
    store->requeue(existing);
    // The eligible count was taken before the batch was cut, so 250 existing files out of 400 read
    // as "250 of 400", with more to follow.
    QString sentence =
        x < eligible
            ? QStringLiteral("Analysing ") + number(x) + QStringLiteral(" of ") + number(eligible) +
                  QLatin1Char(' ') + videos(x) +
                  QStringLiteral(
                      " the search cannot read — more follow, and the candidates update as they finish.")
            : QStringLiteral("Analysing ") + number(x) + QStringLiteral(" more ") + videos(x) +
                  QStringLiteral(" the search could not read — the candidates update when that finishes.");
    if (missing > 0)
        sentence += QLatin1Char(' ') + number(missing) +
                    QStringLiteral(" of them could not be re-analysed — the file has moved.");
    append(sentence);
    QStringList keys;
    for (const QString& path : existing)
        keys << videoKey(path);
    m_ai->classify(existing, [self = QPointer<LookAlikeSearch>(this), tag, keys](bool stopped) {
        if (self)
            self->reanalysisEnded(tag, keys, stopped);
    });
}

void LookAlikeSearch::reanalysisEnded(const QString& tag, const QStringList& keys, bool stopped)
{
    // A video a stopped analysis did not reach waits in the queue still: it was not read again,
    // so it is not counted among those still unreadable after their re-analysis, and the search's
    // own runs do not hand it over again (that would undo the user's Stop).
    AnalysisStore* store = stopped && m_ai ? m_ai->analysisStore() : nullptr;
    // Stays null unless the analysis was stopped, so a finished one keeps all its keys in
    // m_widened. If 250 were handed over and the stop came after 40, those 40 stay there and the
    // other 210 move to m_stopped, which toggle() empties when the search is turned on again.
    if (store)
        for (const QString& key : keys) {
            const auto record = store->records().constFind(key);
            if (record != store->records().cend() && record->phase != AnalysisPhase::queued &&
                record->phase != AnalysisPhase::analyzing)
                continue;
            m_widened.remove(key);
            m_stopped.insert(key);
        }
    analysisEnded(tag);
}

void LookAlikeSearch::accept(const QString& key)
{
    const QString path = pathFromVideoKey(key);
    const auto drop = [this, &key] {
        m_candidates.removeIf([&](const Candidate& c) { return c.key == key; });
        emit changed();
    };
    // Looked at before anything is written, so neither a tag nor a verdict is stored for a file
    // that is no longer there.
    if (!fileExistsAt(path)) {
        m_note =
            QStringLiteral("That video is no longer at ") + path + QStringLiteral(" — nothing was tagged.");
        drop();
        return;
    }
    const auto tag = openTag();
    if (!tag)
        return;
    m_library.addTag(*tag, {path});
    // A refused tag leaves the candidate to answer once the video has room.
    if (!m_library.hasTag(path, *tag))
        return;
    // Comes after the check that the tag was taken, so a refused tag does not leave an accepted
    // verdict behind.
    if (m_ai && m_ai->suggestionStore())
        m_ai->suggestionStore()->setVerdict(path, *tag, SuggestionVerdict::accepted);
    if (m_player)
        m_player->refreshPlaylist();
    drop();
}

void LookAlikeSearch::reject(const QString& key)
{
    const auto tag = openTag();
    if (!tag)
        return;
    // The stored verdict also keeps the video out of the pool of later searches for this tag,
    // because sorted() asks the same store.
    if (m_ai && m_ai->suggestionStore())
        m_ai->suggestionStore()->setVerdict(pathFromVideoKey(key), *tag, SuggestionVerdict::rejected);
    m_candidates.removeIf([&](const Candidate& c) { return c.key == key; });
    emit changed();
}

} // namespace brc

#include "moc_LookAlikeSearch.cpp"
