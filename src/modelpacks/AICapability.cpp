/*
 * Probes the support folder and fixed search paths to build, for each feature, an ordered list of
 * blockers, where an empty list means ready. The environment and settings choose between two
 * assessments, one per engine; both test model folders and their model.json through the same
 * helper, and the built-in one also asks whether the chosen pack fits this host. The order of a
 * list matters, because the user is shown its first entry alone. No result is kept here, so an
 * assessment describes the moment it was made. The remaining functions name the installed model
 * files and measure their folder for display.
 */
#include "modelpacks/AICapability.h"

#include "BuildPaths.h"
#include "library/JsonFile.h"
#include "modelpacks/ModelRegistry.h"
#include "modelpacks/PackChecks.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

namespace brc {

namespace {

QString under(const QString& root, const char* relative)
{
    return root + QLatin1Char('/') + QLatin1String(relative);
}

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

// A file of zero bytes counts as absent, so one that was created but not filled does not pass.
bool isNonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// The feature's incompatibility blocker when its chosen pack cannot run with this program.
void appendPackProblem(const QString& root, AICapability::Feature feature,
                       std::vector<AICapability::Blocker>& list)
{
    const ModelRegistry registry = ModelRegistry::load(root);
    const auto selection = registry.findSelection(feature);
    // Without a selection, or with one that carries no descriptor, there is nothing to compare,
    // and the feature is judged by its files alone.
    if (!selection || !selection->pack)
        return;
    const HostPlatform host = hostPlatform();
    if (auto problem = selection->pack->compatibilityProblem(AICapability::featureRawValue(feature),
                                                             host.architecture, host.version))
        list.push_back(AICapability::Blocker::packIncompatible(*problem));
}

// A model the feature needs: missing, damaged, or (nothing added) in place. Models that share a
// display name (the two face models) are all tested, the first damage found standing for them.
void appendModelBlocker(const QString& root, std::initializer_list<const char*> models, const char* name,
                        std::vector<AICapability::Blocker>& list)
{
    // Presence of every folder is settled before any model.json is read: with one face model
    // absent and the other damaged, the user is told of the missing one. Returning at the first
    // hit keeps it to one blocker per display name.
    for (const char* model : models)
        if (!isModelFolderInstalled(root, model)) {
            list.push_back(AICapability::Blocker::modelMissing(QLatin1String(name)));
            return;
        }
    for (const char* model : models)
        if (const auto damage = modelInfoDamage(under(root, model))) {
            list.push_back(AICapability::Blocker::modelDamaged(QLatin1String(name), *damage));
            return;
        }
}

} // namespace

// The folder's existence is the whole test, so an empty folder counts as installed; what its
// model.json holds is judged separately by modelInfoDamage.
bool isModelFolderInstalled(const QString& root, const char* relative)
{
    return isFolder(under(root, relative));
}

std::optional<QString> modelInfoDamage(const QString& modelFolder)
{
    const QString path = modelFolder + QLatin1Char('/') + QLatin1String(modelpaths::modelInfoFile);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    // A folder named model.json passes the exists() test above, so it is caught here and reported
    // as unreadable.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return path + QStringLiteral(" cannot be read");
    // Asks for one byte beyond the limit to tell a full file from an oversized one: 1048576 bytes
    // pass, while anything longer yields 1048577 and is refused. Reading just the limit would cut
    // a longer file and make it look like broken JSON. It also bounds the memory used.
    const QByteArray bytes = file.read(modelpaths::modelInfoMaxBytes + 1);
    if (bytes.size() > modelpaths::modelInfoMaxBytes)
        return path + QStringLiteral(" is larger than a model description can be");
    // Bytes after the description, a number JSON has no word for (NaN), a cut: any flaw of the
    // text is damage, whatever a lenient reader would make of it.
    const std::optional<QJsonValue> json = parseJSON(bytes);
    if (!json)
        return path + QStringLiteral(" is not valid JSON");
    // A top-level array, for example, is valid JSON but has no keys to describe inputs and outputs
    // with.
    if (!json->isObject())
        return path + QStringLiteral(" does not describe a model");
    return std::nullopt;
}

bool usesLocalEngine(const std::optional<QString>& environmentValue, const SettingsMap& settings)
{
    // A variable that is set but blank gives way to the settings, just as an unset one does. After
    // that " Python " selects the Python engine, while an empty value or a misspelling falls to
    // the built-in one.
    QString value = environmentValue.value_or(QString()).trimmed();
    if (value.isEmpty())
        value = settings.value(QStringLiteral("mode"));
    return value.trimmed().toLower() != QLatin1String("python");
}

// These words are also what a pack's compatibility is tested against and what catalogue entries
// carry as their feature, so changing one breaks the match with existing catalogues.
QString AICapability::featureRawValue(Feature feature)
{
    switch (feature) {
    case Feature::classify:
        return QStringLiteral("classify");
    case Feature::tags:
        return QStringLiteral("tags");
    case Feature::faces:
        return QStringLiteral("faces");
    case Feature::speech:
        return QStringLiteral("speech");
    }
    return {};
}

// Searches by way of featureRawValue, so the two directions cannot drift apart; a new feature must
// be added to allFeatures to be found here.
std::optional<AICapability::Feature> AICapability::featureFromRawValue(const QString& text)
{
    for (Feature feature : allFeatures)
        if (featureRawValue(feature) == text)
            return feature;
    return std::nullopt;
}

// The text field is a display name for a missing or damaged model but a whole sentence for an
// incompatible pack, which is passed on as it is. The detail must not end in a full stop, since
// one is added: "/x/model.json is not valid JSON" becomes "The vision model is damaged:
// /x/model.json is not valid JSON. Reinstall its pack."
QString AICapability::Blocker::message() const
{
    switch (kind) {
    case Kind::modelMissing:
        return QStringLiteral("The ") + text + QStringLiteral(" model has not been downloaded yet.");
    case Kind::modelDamaged:
        return QStringLiteral("The ") + text + QStringLiteral(" model is damaged: ") + detail +
               QStringLiteral(". Reinstall its pack.");
    case Kind::packIncompatible:
        return text;
    case Kind::noPython:
        return QStringLiteral("The AI engine needs Python with PyTorch, which this computer does not have.");
    case Kind::noFFmpeg:
        return QStringLiteral("The AI engine needs ffmpeg to take frames out of a video.");
    case Kind::engineMissing:
        return QStringLiteral("The AI engine did not install. Reinstalling the app should fix it.");
    }
    return text;
}

// A feature without an entry counts as ready, so a default-constructed object reports everything
// ready until one of the assess functions has filled the table.
bool AICapability::isReady(Feature feature) const
{
    const auto it = blockers.find(feature);
    return it == blockers.end() || it->second.empty();
}

bool AICapability::anyReady() const
{
    return std::any_of(allFeatures.begin(), allFeatures.end(), [&](Feature f) { return isReady(f); });
}

std::optional<QString> AICapability::explainBlocker(Feature feature) const
{
    const auto it = blockers.find(feature);
    if (it == blockers.end() || it->second.empty())
        return std::nullopt;
    // With both the vision and the Safe/NSFW model missing, classify names vision, because that
    // blocker was appended first; the other one shows once the first is resolved.
    return it->second.front().message();
}

bool AICapability::usesLocal()
{
    const QByteArray raw = qgetenv("BRC_ENGINE");
    // Unset becomes none and set-but-empty becomes an empty text; usesLocalEngine sends both on to
    // the settings.
    const std::optional<QString> environment = qEnvironmentVariableIsSet("BRC_ENGINE")
                                                   ? std::optional<QString>(QString::fromUtf8(raw))
                                                   : std::nullopt;
    return usesLocalEngine(environment, settings());
}

AICapability AICapability::assess(const QString& root)
{
    return usesLocal() ? assessLocal(root) : assessPythonEngine(root);
}

AICapability AICapability::assessLocal(const QString& root)
{
    // No image–text model exists for this program, so no prompt table ships: the image embedder
    // alone makes tag suggestions and look-alikes possible.
    std::vector<Blocker> shared;
    // The vision model is tested once and the outcome copied into both classify and tags.
    appendModelBlocker(root, {modelpaths::visionModel}, visionName, shared);

    AICapability capability;
    for (Feature feature : allFeatures) {
        std::vector<Blocker> list;
        switch (feature) {
        case Feature::classify:
            list = shared;
            appendModelBlocker(root, {modelpaths::nsfwModel}, nsfwName, list);
            break;
        case Feature::tags:
            list = shared;
            break;
        case Feature::faces:
            appendModelBlocker(root, {modelpaths::faceDetector, modelpaths::faceEmbedder}, facesName, list);
            break;
        case Feature::speech:
            // Speech is tested as a set of files, not through a model.json, so an incomplete model
            // is reported as missing and not as damaged.
            if (!hasSpeechModel(root))
                list.push_back(Blocker::modelMissing(speechName));
            break;
        }
        // Comes after the model tests, so a missing or damaged model is explained before an
        // incompatibility.
        appendPackProblem(root, feature, list);
        // Stored even when empty, which gives each feature an entry in the table.
        capability.blockers[feature] = std::move(list);
    }
    return capability;
}

QStringList AICapability::bundledEngineScripts()
{
    QStringList candidates;
    // applicationDirPath needs an application object; without one the installed location is left
    // out.
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() +
                          QStringLiteral("/../share/brindlecast/engine/engine.py");
    if (QLatin1String(BRC_SOURCE_DIR).size() > 0)
        candidates << QStringLiteral(BRC_SOURCE_DIR "/engine/engine.py");
    return candidates;
}

AICapability AICapability::assessPythonEngine(const QString& root, const QStringList& engineScripts)
{
    std::vector<Blocker> engine;
    // Looks at fixed absolute paths, not at PATH, and takes the presence of an executable as
    // enough; the interpreter is not started.
    if (!firstExecutable({"/opt/anaconda3/bin/python3", "/usr/bin/python3", "/usr/local/bin/python3",
                          "/opt/homebrew/bin/python3"}))
        engine.push_back({Blocker::Kind::noPython, {}});
    if (!firstExecutable({"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}))
        engine.push_back({Blocker::Kind::noFFmpeg, {}});
    // A copy under the root settles the question; the program's own copies are looked at when that
    // one is absent.
    const bool scriptThere = QFileInfo::exists(root + QStringLiteral("/engine/engine.py")) ||
                             std::any_of(engineScripts.begin(), engineScripts.end(),
                                         [](const QString& path) { return QFileInfo(path).isFile(); });
    if (!scriptThere)
        engine.push_back({Blocker::Kind::engineMissing, {}});

    // The engine runs the same TorchScript files from the installed packs as the built-in engine,
    // so the same folders decide (there is no model cache to fill from a model hub).
    AICapability capability;
    for (Feature feature : allFeatures) {
        std::vector<Blocker> list;
        switch (feature) {
        case Feature::classify:
        case Feature::tags:
            // Engine blockers go in front of the model blockers, so a missing Python is explained
            // before a missing model.
            list = engine;
            appendModelBlocker(root, {modelpaths::visionModel}, visionName, list);
            // The case serves two features, and tags does not need this model.
            if (feature == Feature::classify)
                appendModelBlocker(root, {modelpaths::nsfwModel}, nsfwName, list);
            break;
        case Feature::faces:
            list = engine;
            appendModelBlocker(root, {modelpaths::faceDetector, modelpaths::faceEmbedder}, facesName, list);
            break;
        case Feature::speech:
            // Starts from an empty list and not from the engine's blockers: speech stays ready
            // here without Python or ffmpeg.
            if (!hasSpeechModel(root))
                list.push_back(Blocker::modelMissing(speechName));
            break;
        }
        capability.blockers[feature] = std::move(list);
    }
    return capability;
}

std::optional<QString> AICapability::firstExecutable(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        // The isFile test is needed because a folder that may be entered also counts as
        // executable.
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return std::nullopt;
}

bool AICapability::hasSpeechModel(const QString& root)
{
    // The acoustic model is a folder, so its "mdef" stands for it; the dictionary and the language
    // model are single files and must hold at least one byte.
    const QString folder = under(root, modelpaths::speechFolder) + QLatin1Char('/');
    return QFileInfo(folder + QLatin1String(modelpaths::speechAcousticModel) + QStringLiteral("/mdef"))
               .isFile() &&
           isNonEmptyFile(folder + QLatin1String(modelpaths::speechDictionary)) &&
           isNonEmptyFile(folder + QLatin1String(modelpaths::speechLanguageModel));
}

QStringList AICapability::installedModelFiles(const QString& root, Feature feature)
{
    // A listed folder contributes its model folders; any other entry its own name.
    struct Entry {
        const char* path;
        bool list;
    };
    std::vector<Entry> entries;
    switch (feature) {
    case Feature::classify:
        entries = {{modelpaths::nsfwModel, false}};
        break;
    case Feature::tags:
        // Only its own models: the face and Safe/NSFW models live in the same folder.
        entries = {{modelpaths::visionModel, false},
                   {modelpaths::promptTableJson, false},
                   {modelpaths::promptTableMatrix, false}};
        break;
    case Feature::faces:
        entries = {{modelpaths::faceDetector, false}, {modelpaths::faceEmbedder, false}};
        break;
    case Feature::speech:
        entries = {{modelpaths::speechFolder, false}};
        break;
    }
    // Names follow the order of the entries, and absent items are skipped, so an empty list means
    // that nothing of the feature is installed.
    QStringList names;
    for (const Entry& entry : entries) {
        const QFileInfo info(under(root, entry.path));
        if (!info.exists())
            continue;
        if (entry.list && info.isDir()) {
            QStringList items =
                QDir(info.filePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [](const QString& name) {
                                           return !name.endsWith(QLatin1String(".mlmodelc")) &&
                                                  !name.endsWith(QLatin1String(".mlpackage"));
                                       }),
                        items.end());
            std::sort(items.begin(), items.end());
            names += items;
        } else {
            // Adds the last path component alone: "tags/yunet.mlmodelc" is listed as
            // "yunet.mlmodelc", and the speech model as its folder, "speech".
            names.append(info.fileName());
        }
    }
    return names;
}

std::int64_t AICapability::measureModelsFolder(const QString& root)
{
    std::int64_t total = 0;
    // Hidden and System bring in dot files and broken links. Linked folders are not entered, so a
    // link back to a parent cannot make the walk endless.
    QDirIterator it(root + QStringLiteral("/models"),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString item = it.next();
        struct stat info;
        // lstat measures a link itself and not its target, so data outside the folder is not
        // counted and data inside is not counted twice. Folders add nothing, and an item that
        // vanished during the walk is skipped.
        if (::lstat(QFile::encodeName(item).constData(), &info) == 0 && !S_ISDIR(info.st_mode))
            total += info.st_size;
    }
    return total;
}

} // namespace brc
