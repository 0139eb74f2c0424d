/*
 * Decides whether an unpacked model folder can be used, by reading its declared port shapes,
 * running the model once on zeros and comparing the answer with the declaration.
 * compileModelPackage builds the input, hands the run to a thread held by RunningChecks, and waits
 * on a future for a limited time. The thread shares ownership of the input and the promise, so it
 * can outlast the call that started it. RunningChecks guards its thread list with one lock, and
 * waitForModelChecks lets the program wait for stragglers before exit.
 */
#include "modelpacks/ModelCompiler.h"

#include "library/JsonFile.h"
#include "modelpacks/AIBundle.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/AIModule.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace brc {

namespace {

// Gives one port, or none when the entry is malformed. A size must be -1 (free) or lie between 1
// and 16777216 (1 << 24), so [-1, 3, 256, 256] passes while [0, 3] and [-2] are refused. An empty
// shape is refused as well.
std::optional<ModelInfo::Port> portFromJson(const QJsonValue& json)
{
    // A value that is not an object becomes an empty object here, and so fails the name test on
    // the next line.
    const QJsonObject o = json.toObject();
    if (!o.value("name").isString() || !o.value("shape").isArray())
        return std::nullopt;
    ModelInfo::Port port{o.value("name").toString(), {}};
    for (const QJsonValue& size : o.value("shape").toArray()) {
        const auto value = jsonInteger(size);
        if (!value || *value < -1 || *value == 0 || *value > (1 << 24))
            return std::nullopt;
        port.shape.push_back(*value);
    }
    if (port.shape.empty())
        return std::nullopt;
    return port;
}

// The acoustic model is a folder, so it is recognised by its "mdef" file; the dictionary and the
// language model are single files.
bool isSpeechPackage(const QString& folder)
{
    const QString prefix = folder + QLatin1Char('/');
    return QFileInfo(prefix + QLatin1String(modelpaths::speechAcousticModel) + QStringLiteral("/mdef"))
               .isFile() &&
           QFileInfo(prefix + QLatin1String(modelpaths::speechDictionary)).isFile() &&
           QFileInfo(prefix + QLatin1String(modelpaths::speechLanguageModel)).isFile();
}

QString shapeText(const std::vector<std::int64_t>& shape)
{
    QStringList parts;
    for (std::int64_t size : shape)
        parts << QString::number(size);
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace

// None when the file can't be opened, is not a JSON object, or has a missing, empty or malformed
// port list. One bad port rejects the whole description.
std::optional<ModelInfo> readModelInfo(const QString& modelFolder)
{
    QFile file(modelFolder + QLatin1Char('/') + QLatin1String(modelpaths::modelInfoFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto json = parseJSON(file.read(modelpaths::modelInfoMaxBytes));
    if (!json || !json->isObject())
        return std::nullopt;
    const QJsonObject document = json->toObject();
    ModelInfo info;
    for (const char* key : {"inputs", "outputs"}) {
        const QJsonArray ports = document.value(QLatin1String(key)).toArray();
        if (ports.isEmpty())
            return std::nullopt;
        // Ports keep the order of the document, because compileModelPackage matches outputs by
        // position and not by name.
        for (const QJsonValue& item : ports) {
            auto port = portFromJson(item);
            if (!port)
                return std::nullopt;
            (QLatin1String(key) == QLatin1String("inputs") ? info.inputs : info.outputs)
                .push_back(std::move(*port));
        }
    }
    return info;
}

namespace {

// The model checks still running. Never destroyed: a check given up on may end after every
// static object of the program is gone.
//
// A check counts as ended once its thread has exited, not when its work returns: the thread's
// exit still runs the AI module's per-thread clean-up. So each thread is kept and joined.
class RunningChecks {
public:
    template <typename Work> void start(Work work)
    {
        std::lock_guard guard(lock);
        joinFinished();
        auto done = std::make_shared<bool>(false);
        // The new thread needs the lock to mark itself done, and start() still holds it, so the
        // entry is in the list before the mark can be set, however quickly the work ends.
        threads.push_back({std::thread([this, work = std::move(work), done]() mutable {
                               {
                                   // Moving the work into this inner scope destroys it, with the
                                   // runtime and buffers it captured, before the check is marked
                                   // done.
                                   auto ownWork = std::move(work);
                                   ownWork();
                               }
                               std::lock_guard guard(lock);
                               *done = true;
                               finished.notify_all();
                           }),
                           done});
    }

    bool waitUntilIdle(std::chrono::milliseconds limit)
    {
        std::unique_lock guard(lock);
        // An empty list satisfies the condition at once. After a timeout the finished threads are
        // still joined, and the result is false because the others remain.
        finished.wait_for(guard, limit, [&] {
            return std::ranges::all_of(threads, [](const Running& r) { return *r.done; });
        });
        joinFinished();
        return threads.empty();
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<bool> done; // written and read under the lock
    };

    // With the lock held: a thread marked done has only its exit left to run.
    void joinFinished()
    {
        // The join can't deadlock: a thread sets its mark under the lock held here, so it has
        // already let go of the lock. Joining before the erase also matters because assigning over
        // or destroying a joinable std::thread ends the program.
        std::erase_if(threads, [](Running& r) {
            if (!*r.done)
                return false;
            r.thread.join();
            return true;
        });
    }

    std::mutex lock;
    std::condition_variable finished;
    std::vector<Running> threads;
};

RunningChecks& runningChecks()
{
    static auto* checks = new RunningChecks;
    return *checks;
}

} // namespace

PackResult<QString> compileModelPackage(const QString& folder, const QString& name,
                                        std::chrono::milliseconds timeLimit)
{
    const auto fail = [&](const QString& reason) {
        return std::unexpected(ModelInstallError::installFailed(name, reason));
    };
    const QString modelPath = folder + QLatin1Char('/') + QLatin1String(modelpaths::modelFile);
    // A folder with the model file is judged as a TorchScript package even if speech files lie
    // beside it; the speech test runs only without that file.
    if (!QFileInfo(modelPath).isFile()) {
        if (isSpeechPackage(folder))
            return folder;
        return fail(QStringLiteral("the package holds no model this app can run"));
    }
    const auto info = readModelInfo(folder);
    if (!info)
        return fail(
            QStringLiteral("the package does not describe its model (model.json is missing or unreadable)"));
    const auto runtime = AIModule::runtime();
    if (!runtime)
        return fail(runtime.error());

    // Zero inputs of the declared shapes, a free size taken as 1.
    struct Check {
        std::vector<std::vector<float>> buffers;
        std::vector<ai::TensorView> views;
    };
    // Shared with the thread, since after a timeout this function returns while the model may
    // still be reading the buffers.
    auto check = std::make_shared<Check>();
    for (const ModelInfo::Port& port : info->inputs) {
        std::vector<std::int64_t> shape = port.shape;
        std::int64_t count = 1;
        // Replaces free sizes in the local copy while multiplying: [-1, 3, 256, 256] becomes [1,
        // 3, 256, 256] and needs 196608 floats.
        for (std::int64_t& size : shape)
            count *= (size = size < 0 ? 1 : size);
        check->buffers.emplace_back(size_t(count), 0.0f);
        // The data pointer stays valid when `buffers` grows, because moving an inner vector keeps
        // its heap block.
        check->views.push_back({check->buffers.back().data(), shape});
    }

    // A model that never answers must not hold the install forever: the check runs on its own
    // thread, and the install gives up on it after the time limit.
    auto promise = std::make_shared<std::promise<ai::Result<std::vector<ai::Tensor>>>>();
    auto answer = promise->get_future();
    runningChecks().start([runtime = *runtime, path = modelPath.toStdString(), check, promise] {
        auto model = runtime->load(path);
        if (!model)
            promise->set_value(std::unexpected("the model could not be loaded: " + model.error()));
        else
            promise->set_value((*model)->run(check->views));
    });
    // A future taken from a std::promise does not block when destroyed, unlike one from
    // std::async, so giving up really returns here.
    if (answer.wait_for(timeLimit) != std::future_status::ready)
        return fail(QStringLiteral("the model did not answer within %1 seconds")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count()));
    const auto outputs = answer.get();
    if (!outputs)
        return fail(QString::fromStdString(outputs.error()));
    if (outputs->size() != info->outputs.size())
        return fail(QStringLiteral("the model gave %1 outputs where its description names %2")
                        .arg(outputs->size())
                        .arg(info->outputs.size()));
    // The number of dimensions is compared first, which keeps the index within both shapes.
    // Declared [-1, 2] accepts [1, 2] and [5, 2], but refuses [1, 3] and [2].
    for (size_t i = 0; i < outputs->size(); ++i) {
        const auto& got = (*outputs)[i].shape;
        const auto& declared = info->outputs[i].shape;
        bool fits = got.size() == declared.size();
        for (size_t d = 0; fits && d < got.size(); ++d)
            fits = declared[d] < 0 ? got[d] >= 1 : got[d] == declared[d];
        if (!fits)
            return fail(QStringLiteral("the model's output %1 has the shape %2 where its description says %3")
                            .arg(info->outputs[i].name, shapeText(got), shapeText(declared)));
    }
    return folder;
}

// Also covers checks that answered in time, since their threads stay listed until a later start or
// this wait joins them.
bool waitForModelChecks(std::chrono::milliseconds limit)
{
    return runningChecks().waitUntilIdle(limit);
}

} // namespace brc
