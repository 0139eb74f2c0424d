/*
 * Fits logistic-regression heads from labelled videos, scores vectors with them and keeps them per
 * profile as JSON. Training goes from videoVectors to fitTagHeads or fitNSFWHead, which hold back
 * part of the videos to measure the fit, and the heads are then stored with save. Reading has two
 * stages: decodeWire checks the shape of the whole file, then decodeHead turns each weight string
 * into floats once the width is known. load puts trouble into the record it returns, and save
 * starts with a load so that it can refuse to replace a file marked fileKept.
 */
#include "suggestions/TrainedHeads.h"

#include "library/JsonFile.h"
#include "library/ProfileBundle.h"
#include "modelpacks/ModelSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <cmath>
#include <cstring>

namespace brc {

namespace {

// UTF-8 bytes with a dash outside ASCII, so it has to go through QString::fromUtf8; %1 takes the
// file's path.
constexpr auto undecodableText =
    "the fitted heads file could not be read (%1) — nothing is being suggested from it";

// JSON numbers arrive as doubles, so 1.0 gives 1 while 1.5, a string or a missing key gives
// nothing. The bound is 2^53, up to which a double holds every integer exactly, and it also keeps
// the cast to qint64 in range.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

// A head as it stands in the JSON: the weights are still Base64 text, because their length can
// only be judged once the file's width is known.
struct WireHead {
    QString w;
    double b = 0, n = 0;
};
// The file after its types are checked but before its values are judged. A missing "dim" stays 0,
// which load then reports as a file without a width.
struct Wire {
    qint64 version = 0;
    qint64 dim = 0;
    std::optional<QString> spaceDigest;
    std::map<QString, WireHead> tags;
    std::optional<WireHead> nsfw;
};

// All three fields are required. A head that fails here makes decodeWire reject the whole file,
// whereas one with bad weight text is dropped alone in decodeHead.
std::optional<WireHead> wireHead(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    if (!value.isObject() || !o.value("w").isString() || !o.value("b").isDouble() || !o.value("n").isDouble())
        return std::nullopt;
    return WireHead{o.value("w").toString(), o.value("b").toDouble(), o.value("n").toDouble()};
}

// Only "version" is mandatory. Any other known key may be absent, but if present with the wrong
// type, null included, it fails the whole file, so load keeps that file instead of reading half of
// it. Unknown keys are ignored.
std::optional<Wire> decodeWire(const QByteArray& bytes)
{
    const auto json = parseJSON(bytes);
    if (!json || !json->isObject())
        return std::nullopt;
    const QJsonObject o = json->toObject();
    Wire wire;
    const auto version = integerOf(o.value("version"));
    if (!version)
        return std::nullopt;
    wire.version = *version;
    // The slug is checked for its type only; load takes the slug from its caller.
    if (o.contains("slug") && !o.value("slug").isString())
        return std::nullopt;
    if (o.contains("dim")) {
        const auto dim = integerOf(o.value("dim"));
        if (!dim)
            return std::nullopt;
        wire.dim = *dim;
    }
    if (o.contains("space_digest")) {
        if (!o.value("space_digest").isString())
            return std::nullopt;
        wire.spaceDigest = o.value("space_digest").toString();
    }
    if (o.contains("tags")) {
        if (!o.value("tags").isObject())
            return std::nullopt;
        const QJsonObject tags = o.value("tags").toObject();
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            auto head = wireHead(*it);
            if (!head)
                return std::nullopt;
            wire.tags[it.key()] = *head;
        }
    }
    if (o.contains("nsfw")) {
        auto head = wireHead(o.value("nsfw"));
        if (!head)
            return std::nullopt;
        wire.nsfw = *head;
    }
    return wire;
}

// Turns the Base64 text into exactly `width` floats, or drops the head and says so in
// record.problem. A later bad head overwrites the message of an earlier one. The caller must pass
// a width of at least 1.
std::optional<LogisticHead> decodeHead(const QString& tag, const WireHead& head, qint64 width,
                                       TrainedHeads& record)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        head.w.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Text whose length is not a multiple of four counts as 0 bytes, which can never match a width
    // of 1 or more. For width 3 the head needs 12 bytes, which is 16 characters of Base64.
    const bool valid = decoded && head.w.size() % 4 == 0;
    const qint64 bytes = valid ? qint64(decoded.decoded.size()) : 0;
    if (bytes != 4 * width) {
        record.problem = QStringLiteral("the fitted head for %1 is %2 bytes, expected %3 — ignoring it")
                             .arg(tag)
                             .arg(bytes)
                             .arg(4 * width);
        return std::nullopt;
    }
    LogisticHead result;
    result.w.resize(size_t(width));
    // The size check above makes this copy fill result.w exactly. The bytes are taken in the
    // machine's own order, the same way headJson writes them.
    std::memcpy(result.w.data(), decoded.decoded.constData(), size_t(bytes));
    result.b = float(head.b);
    result.n = float(head.n);
    return result;
}

// The inverse of decodeHead. Widening b and n from float to double is exact, so they read back
// unchanged.
QJsonObject headJson(const LogisticHead& head)
{
    const QByteArray bytes(reinterpret_cast<const char*>(head.w.data()),
                           qsizetype(head.w.size() * sizeof(float)));
    return QJsonObject{
        {"w", QString::fromLatin1(bytes.toBase64())}, {"b", double(head.b)}, {"n", double(head.n)}};
}

// For a very negative z the exponential becomes infinite and the result is 0, not NaN; z = 0 gives
// 0.5.
double sigmoid(double z)
{
    return 1.0 / (1.0 + std::exp(-z));
}

} // namespace

QString TrainedHeads::StoreError::text() const
{
    // The last two kinds carry a complete message in `detail` already (load's problem, or the
    // writer's error), so they get no prefix.
    switch (kind) {
    case StoreErrorKind::emptyHead:
        return QStringLiteral("refusing to write an empty head: ") + detail;
    case StoreErrorKind::mkdirFailed:
        return QStringLiteral("could not create ") + detail;
    case StoreErrorKind::fileKept:
    case StoreErrorKind::writeFailed:
        break;
    }
    return detail;
}

QString TrainedHeads::path(const QString& root, const QString& slug, const QString& profile)
{
    return ProfileBundle::bundlePath(profile, root) + QStringLiteral("/heads/") + slug +
           QStringLiteral("_trained_heads.json");
}

// Every early return leaves `tags` and `nsfw` empty, so a caller can use the record without
// looking at `problem` first. fileKept is set only where a later save must not touch the file.
TrainedHeads TrainedHeads::load(const QString& root, const QString& slug, const QString& profile)
{
    TrainedHeads record;
    record.slug = slug;
    const QString file = path(root, slug, profile);
    // What a save killed in an earlier run left in heads/ goes (only this program's temporary
    // files of processes that are gone).
    recoverInterruptedWrites(QFileInfo(file).absolutePath());
    const auto bytes = readFileBytes(file);
    if (!bytes) {
        // A missing file is the normal state before the first training: no problem, width 0, and
        // save is free to create it.
        if (bytes.error() != ReadProblem::missing) {
            record.problem = QString::fromUtf8(undecodableText).arg(file);
            record.fileKept = true;
        }
        return record;
    }
    const auto wire = decodeWire(*bytes);
    if (!wire) {
        // Kept beside itself, and never replaced: the user's heads may still be in there.
        keepUnreadableAside(file);
        record.problem = QString::fromUtf8(undecodableText).arg(file);
        record.fileKept = true;
        return record;
    }
    // Checked before the width and the heads, since a newer format may give those keys another
    // meaning. The file stays untouched, and fileKept stops save from overwriting it.
    if (wire->version > 1) {
        record.problem =
            QStringLiteral("the fitted heads file was written by a newer version (%1) — ignoring it "
                           "rather than guessing")
                .arg(wire->version);
        record.fileKept = true;
        return record;
    }
    // fileKept stays false here, so a later save may replace the file, after putting a copy aside
    // because `problem` is set.
    if (wire->dim < 1) {
        record.problem = QStringLiteral("the fitted heads file has no width — ignoring it");
        return record;
    }
    record.dim = wire->dim;
    // The spaces are compared only when both the installed marker and the file's digest exist;
    // heads without a digest are accepted as they are.
    if (const auto space = readModelSpaceMarker(root);
        space && wire->spaceDigest && *wire->spaceDigest != space->digest) {
        // Width 0 tells save that there is nothing to merge with, so heads of another width can be
        // stored after a change of model.
        record.dim = 0;
        record.problem =
            QStringLiteral("these heads were fitted in another embedding space — train them again after "
                           "switching models (bound ") +
            wire->spaceDigest->left(12) + QStringLiteral("…, installed ") + space->digest.left(12) +
            QStringLiteral("…)");
        return record;
    }
    // A damaged head costs only itself: the others load, and `problem` may be set alongside usable
    // heads.
    for (const auto& [tag, head] : wire->tags) {
        if (auto decoded = decodeHead(tag, head, record.dim, record))
            record.tags[tag] = std::move(*decoded);
    }
    if (wire->nsfw) {
        if (auto decoded = decodeHead(QStringLiteral("nsfw"), *wire->nsfw, record.dim, record))
            record.nsfw = std::move(*decoded);
    }
    return record;
}

// Every width is checked before the folder is created or the file touched, so a refused save
// leaves the stored heads as they were. Without `merge`, heads missing from the argument, the NSFW
// head included, disappear from the file.
std::expected<void, TrainedHeads::StoreError>
TrainedHeads::save(const TrainedHeads& heads, const QString& root, const QString& profile, bool merge)
{
    const auto fail = [](StoreErrorKind kind, const QString& detail) {
        return std::unexpected(StoreError{kind, detail});
    };
    TrainedHeads existing;
    existing.slug = heads.slug;
    // Loaded even when not merging, because fileKept and `problem` decide whether the file may be
    // replaced and whether a copy is needed first.
    const TrainedHeads stored = load(root, heads.slug, profile);
    if (stored.fileKept)
        return fail(StoreErrorKind::fileKept, *stored.problem);
    if (merge)
        existing = stored;
    // The caller's width wins; the file's width serves only when the caller gives none, which can
    // happen only in a merge.
    const qint64 width = heads.dim >= 1 ? heads.dim : existing.dim;
    if (width < 1)
        return fail(StoreErrorKind::emptyHead, QStringLiteral("no width"));
    // One file has one "dim" for all its heads, so 512-wide heads cannot be merged into a file of
    // 768-wide ones; decodeHead would drop one of the two sets at the next load.
    if (existing.dim != 0 && existing.dim != width)
        return fail(StoreErrorKind::emptyHead,
                    QStringLiteral("the file holds %1-wide heads, not %2").arg(existing.dim).arg(width));
    std::map<QString, LogisticHead> tags = existing.tags;
    for (const auto& [tag, head] : heads.tags) {
        if (qint64(head.w.size()) != width)
            return fail(StoreErrorKind::emptyHead,
                        QStringLiteral("%1 is %2 wide, expected %3").arg(tag).arg(head.w.size()).arg(width));
        tags[tag] = head;
    }
    if (heads.nsfw && qint64(heads.nsfw->w.size()) != width)
        return fail(StoreErrorKind::emptyHead,
                    QStringLiteral("nsfw is %1 wide, expected %2").arg(heads.nsfw->w.size()).arg(width));
    // A training run for tags alone keeps the stored NSFW head when merging, and a new NSFW head
    // replaces the old one.
    const std::optional<LogisticHead> nsfw = heads.nsfw ? heads.nsfw : existing.nsfw;
    // The digest written is that of the space installed now. Without a marker none is written, and
    // load then skips the comparison.
    const auto space = readModelSpaceMarker(root);

    const QString file = path(root, heads.slug, profile);
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(StoreErrorKind::mkdirFailed, folder);
    // Heads the load dropped (another space, a damaged head) are kept in a copy beside the file.
    if (stored.problem)
        keepUnreadableAside(file);
    QJsonObject tagObject;
    for (const auto& [tag, head] : tags)
        tagObject.insert(tag, headJson(head));
    QJsonObject wire{{"version", 1}, {"slug", heads.slug}, {"dim", width}, {"tags", tagObject}};
    if (space)
        wire.insert("space_digest", space->digest);
    if (nsfw)
        wire.insert("nsfw", headJson(*nsfw));
    if (auto failed = writeJSONAtomically(file, wire, false))
        return fail(StoreErrorKind::writeFailed, *failed);
    return {};
}

// Returns weights and bias in double precision. The first row sets the width: shorter rows are
// padded with zeros, longer ones cut. `targets` needs one value per row. Starting from zero with
// no randomness, the same input gives the same head.
std::pair<std::vector<double>, double> LogisticHead::fit(const std::vector<std::vector<double>>& rows,
                                                         const std::vector<double>& targets)
{
    const size_t m = rows.size();
    const size_t d = m ? rows.front().size() : 0;
    if (m == 0 || d == 0)
        return {{}, 0.0};
    std::vector<double> x(m * d);
    for (size_t i = 0; i < m; ++i)
        std::copy_n(rows[i].begin(), std::min(d, rows[i].size()), x.begin() + std::ptrdiff_t(i * d));
    std::vector<double> w(d, 0.0), z(m), r(m), g(d);
    double b = 0;
    for (int step = 0; step < 300; ++step) {
        double sum = 0;
        for (size_t i = 0; i < m; ++i) {
            const double* row = x.data() + i * d;
            double dot = 0;
            for (size_t j = 0; j < d; ++j)
                dot += row[j] * w[j];
            z[i] = dot;
            // All residuals come from the weights of the previous step; updating w inside this
            // loop would turn it into another algorithm.
            r[i] = sigmoid(z[i] + b) - targets[i];
            sum += r[i];
        }
        std::fill(g.begin(), g.end(), 0.0);
        for (size_t i = 0; i < m; ++i) {
            const double* row = x.data() + i * d;
            const double ri = r[i];
            for (size_t j = 0; j < d; ++j)
                g[j] += row[j] * ri;
        }
        // The decay applies to the weights but not to the bias. Example: rows (1) and (-1) with
        // targets 1 and 0 start at p = 0.5, giving residuals -0.5 and 0.5 and g = -1, so w becomes
        // 0.25 and b stays 0.
        for (size_t j = 0; j < d; ++j)
            w[j] -= 0.5 * (0.001 * w[j] + g[j] / double(m));
        b -= 0.5 * sum / double(m);
    }
    return {w, b};
}

// Targets must be exactly 1.0 or 0.0, as the callers here build them. No rows, or a width unlike
// that of the weights, gives 0 for both.
std::pair<double, double> LogisticHead::precisionRecall(const std::vector<std::vector<double>>& rows,
                                                        const std::vector<double>& targets,
                                                        const std::vector<double>& weights, double bias)
{
    if (rows.empty() || rows.front().size() != weights.size())
        return {0, 0};
    int tp = 0, fp = 0, fn = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        double s = bias;
        for (size_t j = 0; j < weights.size() && j < rows[i].size(); ++j)
            s += weights[j] * rows[i][j];
        // The same as s >= 0, so a score of exactly zero counts as a yes.
        const bool positive = sigmoid(s) >= 0.5;
        if (positive && targets[i] == 1.0)
            ++tp;
        else if (positive)
            ++fp;
        else if (targets[i] == 1.0)
            ++fn;
    }
    // With 2 true positives, 1 false positive and 2 misses, precision is 2/3 and recall 2/4. An
    // empty denominator gives 0 instead of NaN.
    return {tp + fp > 0 ? double(tp) / (tp + fp) : 0.0, tp + fn > 0 ? double(tp) / (tp + fn) : 0.0};
}

float LogisticHead::probability(const std::vector<float>& vector) const
{
    float s = b;
    for (size_t j = 0; j < w.size() && j < vector.size(); ++j)
        s += w[j] * vector[j];
    return 1.0f / (1.0f + std::exp(-s));
}

// Unset values are left out rather than written as null, so a refused head shows a reason and no
// numbers, while a measured precision of 0 still appears.
QJsonObject HeadFit::toJson() const
{
    QJsonObject o{{"tag", tag}, {"fitted", fitted}};
    if (reason)
        o.insert("reason", *reason);
    if (videos)
        o.insert("videos", *videos);
    if (heldOut)
        o.insert("held_out", *heldOut);
    if (precision)
        o.insert("precision", *precision);
    if (recall)
        o.insert("recall", *recall);
    return o;
}

// Videos without a cached mean are skipped, so `keys` may be shorter than `hashes`, but keys[i]
// always belongs to vectors[i]. The order is kept, and it matters: the fitting functions choose
// the held-out videos by index.
TrainedHeads::VideoVectors
TrainedHeads::videoVectors(const std::vector<std::pair<QString, std::vector<QString>>>& hashes,
                           const EmbeddingCache& cache)
{
    VideoVectors out;
    for (const auto& [key, list] : hashes) {
        auto mean = cache.meanOf(list);
        if (!mean)
            continue;
        std::vector<double> sum = std::move(*mean);
        double norm = 0;
        for (const double v : sum)
            norm += v * v;
        // A mean of (3, 4) has length 5 and becomes (0.6, 0.8). An all-zero mean is kept as it is,
        // since dividing by its length would give NaN.
        if (norm > 0) {
            const double length = std::sqrt(norm);
            for (double& v : sum)
                v /= length;
        }
        out.keys.push_back(key);
        out.vectors.push_back(std::move(sum));
    }
    return out;
}

namespace {

HeadFit fitted(const QString& tag, qint64 videos, qint64 heldOut, std::pair<double, double> pr)
{
    return {tag, true, std::nullopt, videos, heldOut, pr.first, pr.second};
}

HeadFit refused(const QString& tag, const QString& reason)
{
    return {tag, false, reason, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Narrows the fitted doubles to the floats that are stored. The count covers all the labelled
// videos, the held-out ones included.
LogisticHead headOf(const std::vector<double>& weights, double bias, qint64 count)
{
    LogisticHead head;
    head.w.reserve(weights.size());
    for (double v : weights)
        head.w.push_back(float(v));
    head.b = float(bias);
    head.n = float(count);
    return head;
}

} // namespace

// Gives one row per tag, fitted or refused, but a head only for the fitted ones. Without any video
// vectors both results are empty, with no refusals.
std::pair<std::map<QString, LogisticHead>, std::vector<HeadFit>>
TrainedHeads::fitTagHeads(const std::vector<std::pair<QString, Labels>>& tags, const VideoVectors& videos)
{
    std::map<QString, LogisticHead> heads;
    std::vector<HeadFit> rows;
    if (videos.keys.empty())
        return {heads, rows};
    for (const auto& [tag, labels] : tags) {
        std::vector<size_t> labelled;
        int accepted = 0, rejected = 0;
        for (size_t i = 0; i < videos.keys.size(); ++i) {
            // Labels of videos without a vector are never seen here, so the counts in the refusal
            // can be lower than the number of videos the user tagged.
            const auto found = labels.find(videos.keys[i]);
            if (found == labels.end())
                continue;
            labelled.push_back(i);
            (found->second ? accepted : rejected) += 1;
        }
        if (accepted < 4 || rejected < 4) {
            rows.push_back(refused(tag, QStringLiteral("need 4+ accepted and 4+ rejected videos (have %1/%2)")
                                            .arg(accepted)
                                            .arg(rejected)));
            continue;
        }
        std::vector<std::vector<double>> trainRows, evalRows;
        std::vector<double> trainTargets, evalTargets;
        for (size_t i : labelled) {
            const double target = labels.at(videos.keys[i]) ? 1.0 : 0.0;
            // The index runs over all videos, not just this tag's, so a given video is held out
            // for every tag or for none. Labels at 0 to 7 hold out 0 and 5 and train on six;
            // labels at 1-4 and 6-9 hold out nothing and are refused below.
            if (i % 5 == 0) {
                evalRows.push_back(videos.vectors[i]);
                evalTargets.push_back(target);
            } else {
                trainRows.push_back(videos.vectors[i]);
                trainTargets.push_back(target);
            }
        }
        if (trainRows.size() <= 3 || evalRows.empty()) {
            rows.push_back(refused(tag, QStringLiteral("not enough held-out videos")));
            continue;
        }
        const auto [w, b] = LogisticHead::fit(trainRows, trainTargets);
        heads[tag] = headOf(w, b, qint64(labelled.size()));
        rows.push_back(fitted(tag, qint64(labelled.size()), qint64(evalRows.size()),
                              LogisticHead::precisionRecall(evalRows, evalTargets, w, b)));
    }
    return {heads, rows};
}

// Unlike fitTagHeads, it uses every video in `videos`: one without a label counts as Safe, so the
// caller should pass only marked videos. A refusal always comes with a reason.
std::pair<std::optional<LogisticHead>, HeadFit> TrainedHeads::fitNSFWHead(const Labels& labels,
                                                                          const VideoVectors& videos)
{
    const QString tag = QStringLiteral("nsfw");
    if (videos.keys.empty())
        return {
            std::nullopt,
            refused(tag, QStringLiteral("no cached embeddings for the marked videos -- analyse them first"))};
    std::vector<double> targets;
    int nsfw = 0, safe = 0;
    for (const QString& key : videos.keys) {
        const auto found = labels.find(key);
        const bool marked = found != labels.end() && found->second;
        targets.push_back(marked ? 1.0 : 0.0);
        (marked ? nsfw : safe) += 1;
    }
    if (nsfw < 4 || safe < 4)
        return {
            std::nullopt,
            refused(tag, QStringLiteral("need 4+ NSFW and 4+ Safe marks (have %1/%2)").arg(nsfw).arg(safe))};
    std::vector<std::vector<double>> trainRows, evalRows;
    std::vector<double> trainTargets, evalTargets;
    // `targets` was filled in the order of `videos.keys`, so one index serves both. Eight videos
    // give two held out (0 and 5) and six to train on.
    for (size_t i = 0; i < videos.keys.size(); ++i) {
        (i % 5 == 0 ? evalRows : trainRows).push_back(videos.vectors[i]);
        (i % 5 == 0 ? evalTargets : trainTargets).push_back(targets[i]);
    }
    if (trainRows.size() <= 3 || evalRows.empty())
        return {std::nullopt, refused(tag, QStringLiteral("not enough held-out videos"))};
    const auto [w, b] = LogisticHead::fit(trainRows, trainTargets);
    return {headOf(w, b, qint64(videos.keys.size())),
            fitted(tag, qint64(videos.keys.size()), qint64(evalRows.size()),
                   LogisticHead::precisionRecall(evalRows, evalTargets, w, b))};
}

} // namespace brc
