// The engine commands, each on the route the settings choose.

#include "analysis/AnalysisEngine.h"
#include "library/Support.h"
#include "library/VolumeMap.h"

#include <QJsonArray>

namespace brc {

using namespace std::chrono_literals;

namespace {

// A key with an empty list is kept and becomes an empty array.
QJsonObject hashesToJson(const AnalysisEngine::FrameHashes& hashes)
{
    QJsonObject o;
    for (const auto& [key, list] : hashes)
        o.insert(key, QJsonArray::fromStringList(list));
    return o;
}

// Runs one call of the built-in classifier on its worker and answers on the GUI thread: the
// refusal to run it, or the call's own failure, as a rejected command.
template <class T>
void askBuiltIn(AnalysisEngine& engine, std::chrono::milliseconds limit,
                std::function<std::expected<T, QString>(BuiltInClassifier&)> call,
                AnalysisEngine::Reply<T> reply)
{
    // Written by the worker and read by the answer, which is queued only after the work has
    // returned, so the two do not touch it at the same time.
    auto outcome = std::make_shared<std::expected<T, QString>>();
    engine.onBuiltInClassifier(
        limit,
        [outcome, call = std::move(call)](BuiltInClassifier& classifier, const std::atomic_bool&) {
            *outcome = call(classifier);
        },
        [outcome, reply = std::move(reply)](std::optional<QString> refusal) {
            // Checked first: when the call was refused the work never ran, and `outcome` still
            // holds its default value, an empty T that would pass for a success.
            if (refusal)
                return reply(std::unexpected(EngineError::rejected(*refusal)));
            if (!*outcome)
                return reply(std::unexpected(EngineError::rejected(outcome->error())));
            reply(std::move(**outcome));
        });
}

// The refusal of a command that cannot start, answered after the current event like any reply.
template <class T>
void refuseLater(QObject* context, AnalysisEngine::Reply<T> reply, const EngineError& error)
{
    // Queued on `context`: if that object is destroyed before the event runs, Qt drops the event
    // and there is no reply.
    QMetaObject::invokeMethod(
        context, [reply = std::move(reply), error] { reply(std::unexpected(error)); }, Qt::QueuedConnection);
}

} // namespace

// The common path of the commands to the Python engine: it gives way, starts the child if needed,
// sends the fields as one request and turns the outcome into a plain JSON object or an error.
// `reply` does not run inside this call, whichever way it ends. A `limit` of zero stands for the
// usual command limit, which request() fills in.
void AnalysisEngine::command(const QString& cmd, QJsonObject fields, std::chrono::milliseconds limit,
                             Reply<QJsonObject> reply)
{
    auto fail = [this, reply](EngineError error) {
        QMetaObject::invokeMethod(
            this, [reply, error] { reply(std::unexpected(error)); }, Qt::QueuedConnection);
    };
    // Before startEngine(): abandoning a pass on a network volume stops the child process, and the
    // start below then makes a new one for this command.
    giveWay();
    if (m_phase.kind == Phase::Kind::broken)
        return fail(EngineError::died());
    if (auto started = startEngine(); !started)
        return fail(started.error());
    // Set last, so it replaces a "cmd" the caller may have put into the fields.
    fields.insert("cmd", cmd);
    request(fields, {}, limit, [this, reply](std::expected<Payload, EngineError> outcome) {
        if (!outcome)
            return reply(std::unexpected(outcome.error()));
        // The request ended without an error but also without a payload, so there is nothing to
        // convert; it is reported like an engine that died.
        if (!*outcome)
            return reply(std::unexpected(EngineError::died()));
        const QJsonObject& object = (*outcome)->raw;
        // Looked at before the rejection below, so a file kept aside is announced even when the
        // command itself failed.
        if (const auto copy = keptAsideFromReply(object))
            emit keptAside(*copy);
        // A text under "message" marks the whole reply as refused, whatever else it holds. A
        // command's reply must therefore not use that key for ordinary data.
        if (object.value("message").isString())
            return reply(std::unexpected(EngineError::rejected(object.value("message").toString())));
        reply(object);
    });
}

namespace {

// Turns a typed reply into the JSON reply that command() expects. Errors pass through unchanged,
// and `convert` sees only objects of successful commands. For Reply<void> the object is dropped
// and `convert` is not called.
template <class T, class F>
AnalysisEngine::Reply<QJsonObject> mapped(AnalysisEngine::Reply<T> reply, F convert)
{
    return [reply = std::move(reply), convert](std::expected<QJsonObject, EngineError> outcome) {
        if (!outcome)
            return reply(std::unexpected(outcome.error()));
        if constexpr (std::is_void_v<T>)
            reply({});
        else
            reply(convert(*outcome));
    };
}

// Fills the converter argument of mapped() for commands whose reply carries no data.
const auto nothing = [](const QJsonObject&) {};

} // namespace

void AnalysisEngine::fetchPeople(Reply<std::vector<FacePerson>> reply)
{
    // The 0ms here and in the commands below is not "no time": request() replaces any limit of
    // zero or less with m_options.commandLimit.
    command("face_people", {}, 0ms, mapped(std::move(reply), peopleFromReply));
}

void AnalysisEngine::nameCluster(const QString& name, const QStringList& hashes, Reply<void> reply)
{
    command("name_cluster", {{"name", name}, {"hashes", QJsonArray::fromStringList(hashes)}}, 0ms,
            mapped(std::move(reply), nothing));
}

void AnalysisEngine::findSimilarFaces(const QString& name, Reply<QStringList> reply)
{
    command("similar_faces", {{"name", name}}, 0ms,
            mapped(std::move(reply), [](const QJsonObject& o) { return textsFromReply(o, "faces"); }));
}

void AnalysisEngine::setRepresentative(const QString& name, const QString& hash, Reply<void> reply)
{
    command("set_representative", {{"name", name}, {"hash", hash}}, 0ms, mapped(std::move(reply), nothing));
}

void AnalysisEngine::setPhoto(const QString& name, const QString& path, Reply<std::optional<QString>> reply)
{
    // Looking for faces loads the face models first and may read a whole video.
    command("set_photo", {{"name", name}, {"path", path}}, m_options.prepareLimit,
            mapped(std::move(reply), [](const QJsonObject& o) -> std::optional<QString> {
                // A reply without a photo text is a success that found none, not an error, so
                // callers must tell an empty optional from a failed outcome.
                if (o.value("photo").isString())
                    return o.value("photo").toString();
                return std::nullopt;
            }));
}

void AnalysisEngine::forgetPerson(const QString& name, Reply<void> reply)
{
    command("forget_person", {{"name", name}}, 0ms, mapped(std::move(reply), nothing));
}

void AnalysisEngine::detectFaces(const QString& path, Reply<QStringList> reply)
{
    command("detect_faces", {{"path", path}}, m_options.prepareLimit,
            mapped(std::move(reply), [](const QJsonObject& o) { return textsFromReply(o, "faces"); }));
}

void AnalysisEngine::findTagCandidates(const QString& tag, const FrameHashes& tagged, const FrameHashes& pool,
                                       int limit, Reply<CandidatesResult> reply)
{
    if (usesBuiltIn()) {
        // Off the GUI thread; looks at no phase and starts no engine.
        return askBuiltIn<CandidatesResult>(
            *this, m_options.commandLimit,
            [tag, tagged, pool, limit](BuiltInClassifier& classifier) {
                return classifier.findLookAlikes(tag, tagged, pool, limit);
            },
            std::move(reply));
    }
    command("tag_candidates",
            {{"tag", tag}, {"tagged", hashesToJson(tagged)}, {"pool", hashesToJson(pool)}, {"limit", limit}},
            0ms, mapped(std::move(reply), candidatesFromReply));
}

void AnalysisEngine::trainTagHeads(const std::map<QString, std::map<QString, bool>>& labels,
                                   const FrameHashes& frameHashes, Reply<std::vector<TrainedHeadFit>> reply)
{
    // Checked before the route is chosen and before anything gives way, so a refused training
    // leaves a running pass alone on either route.
    if (m_phase.isBusy())
        return refuseLater(this, std::move(reply), EngineError::rejected(busyText));
    if (usesBuiltIn()) {
        // Fitted on a worker, for the open profile: the window stays live while it runs.
        return askBuiltIn<std::vector<TrainedHeadFit>>(
            *this, m_options.prepareLimit,
            [labels, frameHashes, profile = currentProfileSlug()](BuiltInClassifier& classifier) {
                // `profile` was read when the command was given. A switch of profile while the
                // work waits for the worker does not change whose heads are fitted.
                return classifier.fitTagHeads(labels, frameHashes, profile);
            },
            std::move(reply));
    }
    // Two levels, tag and then video key, with the verdict as a boolean: one tag "a" with video
    // "k" accepted becomes {"a": {"k": true}}.
    QJsonObject byTag;
    for (const auto& [tag, videos] : labels) {
        QJsonObject o;
        for (const auto& [key, accepted] : videos)
            o.insert(key, accepted);
        byTag.insert(tag, o);
    }
    command("train", {{"labels", byTag}, {"frameHashes", hashesToJson(frameHashes)}}, m_options.prepareLimit,
            mapped(std::move(reply), trainedHeadFitsFromReply));
}

void AnalysisEngine::trainNsfwCorrection(const std::map<QString, bool>& labels,
                                         const FrameHashes& frameHashes, Reply<NsfwCorrectionFit> reply)
{
    if (m_phase.isBusy())
        return refuseLater(this, std::move(reply), EngineError::rejected(busyText));
    if (usesBuiltIn()) {
        return askBuiltIn<NsfwCorrectionFit>(
            *this, m_options.prepareLimit,
            [labels, frameHashes, profile = currentProfileSlug()](BuiltInClassifier& classifier) {
                return classifier.fitNSFWCorrection(labels, frameHashes, profile);
            },
            std::move(reply));
    }
    QJsonObject o;
    for (const auto& [key, nsfw] : labels)
        o.insert(key, nsfw);
    // A reply without its fit is a failure of the run, not a fit that was not made.
    command("train_nsfw", {{"labels", o}, {"frameHashes", hashesToJson(frameHashes)}}, m_options.prepareLimit,
            [reply = std::move(reply)](std::expected<QJsonObject, EngineError> outcome) {
                // Only a successful outcome is checked. An engine error skips this test and goes
                // on through mapped(), which passes it to `reply` as it is.
                if (outcome && !outcome->value("fit").isObject())
                    return reply(
                        std::unexpected(EngineError::rejected(QStringLiteral("engine returned no fit"))));
                mapped(reply, nsfwCorrectionFitFromReply)(std::move(outcome));
            });
}

// Lets one tag suggestion run at a time. When the slot is free, `granted` runs at once inside this
// call; otherwise it waits its turn, first come first served. Whoever is granted the slot must
// release it exactly once on every way out, or the waiters are never called.
void AnalysisEngine::acquireSuggestionSlot(std::function<void()> granted)
{
    if (!m_suggestionBusy) {
        m_suggestionBusy = true;
        granted();
        return;
    }
    m_suggestionWaiters.push_back(std::move(granted));
}

void AnalysisEngine::releaseSuggestionSlot()
{
    if (m_suggestionWaiters.empty()) {
        m_suggestionBusy = false;
        return;
    }
    // The slot is handed straight to the first waiter and m_suggestionBusy stays true, so a
    // request that arrives before the queued call runs cannot slip in ahead.
    auto next = std::move(m_suggestionWaiters.front());
    m_suggestionWaiters.pop_front();
    // Queued, so the releasing code finishes, including its own reply, before the next suggestion
    // starts.
    QMetaObject::invokeMethod(this, next, Qt::QueuedConnection);
}

void AnalysisEngine::suggestTags(const QString& path, bool orientation, bool faces,
                                 const std::map<QString, FrameHashes>& libraryTags,
                                 std::function<void(std::optional<SuggestionsResult>)> reply)
{
    suggestTags(path, orientation, faces, libraryTags, NeighbourPrior{}, std::move(reply));
}

// Registers a pass on a network volume as one that can be abandoned, and returns the test that its
// answer must make first. That test is true once. If the pass was abandoned before, `over` is
// already set, the late answer gets false and must do nothing, because `abandon` has replied in
// its place.
std::function<bool()> AnalysisEngine::passOnShare(const QString& path, Asker asker,
                                                  const std::shared_ptr<std::atomic_bool>& stop,
                                                  std::function<void()> abandon)
{
    auto over = std::make_shared<bool>(false);
    // For a user's request or a path on no network volume nothing is registered; the returned
    // function then only guards against a second answer.
    if (asker == Asker::pass && networkVolumeOf(path)) {
        m_pass = Pass{0, stop, [this, over, abandon = std::move(abandon)] {
                          *over = true;
                          abandon();
                          // Built-in work has no child process to end; it watches the stop flag
                          // instead. On the other route, ending the child fails its requests, and
                          // their queued replies then find `over` set and stay silent.
                          if (!usesBuiltIn())
                              terminateProcess();
                      }};
    }
    // Once when the work answers, unless it was abandoned before.
    return [this, over, stop] {
        if (std::exchange(*over, true))
            return false;
        // Clears the registration only if it is still this one. The flag's pointer identifies it,
        // so a newer pass registered meanwhile is left in place.
        if (m_pass && m_pass->run == 0 && m_pass->stop == stop)
            m_pass.reset();
        return true;
    };
}

void AnalysisEngine::suggestTags(const QString& path, bool orientation, bool faces,
                                 const std::map<QString, FrameHashes>& libraryTags,
                                 const NeighbourPrior& neighbours,
                                 std::function<void(std::optional<SuggestionsResult>)> reply, Asker asker)
{
    // For answers given before any work was started; queued, so the caller does not get its reply
    // inside its own call.
    auto answer = [this, reply](std::optional<SuggestionsResult> result) {
        QMetaObject::invokeMethod(
            this, [reply, result] { reply(result); }, Qt::QueuedConnection);
    };
    // Only a user's request pushes a pass aside; a pass waits for the slot like any other.
    if (asker == Asker::user)
        giveWay();
    if (replacingModels())
        return answer(std::nullopt);
    acquireSuggestionSlot([this, path, orientation, faces, libraryTags, neighbours, reply, answer, asker] {
        // Tested when the slot is granted, not when it was asked for: the request may have waited
        // behind others while the phase changed or a replacement of the models began. The slot
        // goes back before the empty answer.
        if (m_phase.kind != Phase::Kind::idle || replacingModels()) {
            releaseSuggestionSlot();
            return answer(std::nullopt);
        }
        // Abandoned for the user, the pass answers none at once and frees the slot.
        auto stop = std::make_shared<std::atomic_bool>(false);
        const auto answered = passOnShare(path, asker, stop, [this, reply] {
            releaseSuggestionSlot();
            reply(std::nullopt);
        });
        if (usesBuiltIn()) {
            BuiltInClassifier::SuggestionRequest request{path,        orientation, faces,
                                                         libraryTags, neighbours,  currentProfileSlug()};
            auto outcome = std::make_shared<std::expected<SuggestionsResult, QString>>();
            // The flag is handed over only for a pass. Without it onBuiltInClassifier() would give
            // way, and so abandon the pass registered just above.
            onBuiltInClassifier(
                m_options.analyseLimit,
                [outcome, request](BuiltInClassifier& classifier, const std::atomic_bool& cancel) {
                    *outcome = classifier.suggestTags(request, cancel);
                },
                [this, outcome, reply, answered](std::optional<QString> refusal) {
                    if (!answered())
                        return;
                    std::optional<SuggestionsResult> result;
                    // A refusal and a failure of the classifier both end as an empty result; their
                    // texts are not passed on.
                    if (!refusal && *outcome)
                        result = **outcome;
                    // Released before the reply, so a reply that asks for the next suggestion at
                    // once does not find its own slot still taken.
                    releaseSuggestionSlot();
                    reply(result);
                },
                asker == Asker::pass ? stop : nullptr);
            return;
        }
        if (!startEngine()) {
            // Called for its side effect: it removes the registered pass, so that nobody later
            // abandons work that never began and releases the slot a second time.
            answered();
            releaseSuggestionSlot();
            return answer(std::nullopt);
        }
        QJsonObject fields{
            {"cmd", "suggest_tags"}, {"path", path}, {"orientation", orientation}, {"faces", faces}};
        // The field is left out, not sent empty, when there are no library tags.
        if (!libraryTags.empty()) {
            QJsonObject tags;
            for (const auto& [tag, videos] : libraryTags)
                tags.insert(tag, hashesToJson(videos));
            fields.insert("libraryTags", tags);
        }
        request(fields, {}, m_options.analyseLimit,
                [this, reply, answered](std::expected<Payload, EngineError> outcome) {
                    if (!answered())
                        return;
                    std::optional<SuggestionsResult> result;
                    if (outcome && *outcome)
                        result = suggestionsFromReply((*outcome)->raw);
                    releaseSuggestionSlot();
                    reply(result);
                });
    });
}

// Explanations exist on the built-in route only; the Python route answers none, after the current
// event. No suggestion slot is taken here, so unlike suggestTags() there is none to release on any
// path.
void AnalysisEngine::suggestWithExplanations(const QString& path,
                                             const std::vector<TagSuggestion>& suggestions,
                                             std::function<void(std::optional<SuggestionSightings>)> reply,
                                             Asker asker)
{
    if (asker == Asker::user)
        giveWay();
    if (!usesBuiltIn()) {
        QMetaObject::invokeMethod(
            this, [reply] { reply(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    const QString profile = currentProfileSlug();
    auto outcome = std::make_shared<std::expected<SuggestionSightings, QString>>();
    auto stop = std::make_shared<std::atomic_bool>(false);
    // Abandoned, the pass replies none at once, and the answer that comes later from the worker is
    // discarded by answered().
    const auto answered = passOnShare(path, asker, stop, [reply] { reply(std::nullopt); });
    onBuiltInClassifier(
        m_options.analyseLimit,
        [outcome, path, suggestions, profile](BuiltInClassifier& classifier, const std::atomic_bool& cancel) {
            *outcome = classifier.explainSuggestions(path, suggestions, profile, cancel);
        },
        [outcome, reply, answered](std::optional<QString> refusal) {
            if (!answered())
                return;
            // Refusal is tested first, because `outcome` holds a default value as long as the work
            // has not run.
            if (refusal || !*outcome)
                return reply(std::nullopt);
            reply(**outcome);
        },
        asker == Asker::pass ? stop : nullptr);
}
} // namespace brc
