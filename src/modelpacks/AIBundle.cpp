/*
 * Converts bundle manifests between JSON and typed values, and computes a digest for a bundle.
 * Reading descends from manifest to bundle to asset and pack, and a required member that is absent
 * or of the wrong type at one level fails the whole manifest, so callers get no partial result.
 * Members the readers do not ask for are dropped and so do not affect the digest. The digest runs
 * the other way: toJson(), then the canonical writer with its sorted keys and fixed escapes, then
 * sha256Hex(), so the member order of the source text does not matter.
 */
#include "modelpacks/AIBundle.h"

#include "library/JsonFile.h"
#include "library/PrintEntry.h"

#include <QJsonArray>
#include <algorithm>
#include <limits>

namespace brc {

namespace {

std::optional<QString> stringAt(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // An absent key yields an undefined value, which fails here like a wrong type does; an empty
    // string is accepted.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<std::int64_t> integerAt(const QJsonObject& object, const char* key)
{
    return jsonInteger(object.value(QLatin1String(key)));
}

// Canonical writer: compact, members sorted by key, "/" escaped. Only what a bundle holds:
// objects, arrays, strings and integers.
void appendString(QByteArray& out, const QString& text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    // Going byte by byte is sound because each byte of a multi-byte UTF-8 character is 0x80 or
    // above and matches no case below; such text is written unescaped.
    for (const char c : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
        // control characters below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                static constexpr char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[u >> 4];
                out += digits[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Declared ahead because objects and arrays nest, so appendObject() and appendValue() call each
// other.
bool appendValue(QByteArray& out, const QJsonValue& value);

bool appendObject(QByteArray& out, const QJsonObject& object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end()); // UTF-16 order: byte order for the ASCII keys of a bundle
    out += '{';
    bool first = true;
    for (const QString& key : keys) {
        if (!first)
            out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        // A failure leaves a half-written text in `out`; canonicalBundleJson() discards it.
        if (!appendValue(out, object.value(key)))
            return false;
    }
    out += '}';
    return true;
}

bool appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        return appendObject(out, value.toObject());
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            if (!appendValue(out, item))
                return false;
        }
        out += ']';
        return true;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        return true;
    case QJsonValue::Double: {
        const auto integer = jsonInteger(value);
        // A fraction such as 1.5 fails the whole text instead of being rounded, so a number has
        // just one written form.
        if (!integer)
            return false;
        out += QByteArray::number(qlonglong(*integer));
        return true;
    }
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<std::int64_t> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger gives the fallback for anything that is not an exact int64.
    const qint64 a = value.toInteger(0), b = value.toInteger(1);
    // One fallback alone could not be told from a real 0. With two, 7 gives 7 and 7 and is
    // accepted, while 1.5 gives 0 and 1 and is refused.
    if (a != b)
        return std::nullopt;
    return a;
}

QString assetKindRawValue(AssetKind kind)
{
    // These texts are read back by assetKindFromRawValue() and are part of the digested JSON, so
    // changing one here breaks reading and alters the digest of bundles that use it.
    return kind == AssetKind::modelPackage ? QStringLiteral("coreMLPackage") : QStringLiteral("file");
}

std::optional<AssetKind> assetKindFromRawValue(const QString& text)
{
    if (text == QLatin1String("coreMLPackage"))
        return AssetKind::modelPackage;
    if (text == QLatin1String("file"))
        return AssetKind::file;
    // An unknown kind fails its asset and with it the whole manifest.
    return std::nullopt;
}

std::optional<ModelPackDescriptor> ModelPackDescriptor::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    ModelPackDescriptor pack;
    const auto version = integerAt(object, "version");
    const auto modelID = stringAt(object, "modelID");
    const auto revision = stringAt(object, "revision");
    const auto adapter = stringAt(object, "adapter");
    const auto minimum = stringAt(object, "minimumMacOS");
    const auto license = stringAt(object, "license");
    const auto source = stringAt(object, "sourceURL");
    const QJsonValue architectures = object.value(QLatin1String("architectures"));
    // All the optionals are checked here, before the assignments below dereference them. An empty
    // architectures array passes.
    if (!version || !modelID || !revision || !adapter || !minimum || !license || !source ||
        !architectures.isArray())
        return std::nullopt;
    for (const QJsonValue& item : architectures.toArray()) {
        if (!item.isString())
            return std::nullopt;
        pack.architectures.append(item.toString());
    }
    pack.version = *version;
    pack.modelID = *modelID;
    pack.revision = *revision;
    pack.adapter = *adapter;
    pack.minimumMacOS = *minimum;
    pack.license = *license;
    pack.sourceURL = *source;
    return pack;
}

QJsonObject ModelPackDescriptor::toJson() const
{
    // The keys must match those fromJson() reads; their order here is free, since the canonical
    // writer sorts them.
    return QJsonObject{
        {"version", qint64(version)},   {"modelID", modelID},
        {"revision", revision},         {"adapter", adapter},
        {"minimumMacOS", minimumMacOS}, {"architectures", QJsonArray::fromStringList(architectures)},
        {"license", license},           {"sourceURL", sourceURL}};
}

std::optional<AIBundleAsset> AIBundleAsset::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const auto url = stringAt(object, "url");
    const auto sha = stringAt(object, "sha256");
    const auto bytes = integerAt(object, "bytes");
    const auto kindText = stringAt(object, "kind");
    const auto install = stringAt(object, "install");
    if (!url || !sha || !bytes || !kindText || !install)
        return std::nullopt;
    const auto kind = assetKindFromRawValue(*kindText);
    if (!kind)
        return std::nullopt;
    // Filled by position, in the order the fields are declared. Several are strings, so reordering
    // the fields would still compile and would mix them up.
    return AIBundleAsset{*url, *sha, *bytes, *kind, *install};
}

QJsonObject AIBundleAsset::toJson() const
{
    return QJsonObject{{"url", url},
                       {"sha256", sha256},
                       {"bytes", qint64(bytes)},
                       {"kind", assetKindRawValue(kind)},
                       {"install", install}};
}

std::optional<AIBundle> AIBundle::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    AIBundle bundle;
    const auto id = stringAt(object, "id");
    const auto title = stringAt(object, "title");
    const auto what = stringAt(object, "what");
    const auto feature = stringAt(object, "feature");
    const QJsonValue assets = object.value(QLatin1String("assets"));
    if (!id || !title || !what || !feature || !assets.isArray())
        return std::nullopt;
    for (const QJsonValue& item : assets.toArray()) {
        auto asset = AIBundleAsset::fromJson(item);
        if (!asset)
            return std::nullopt;
        bundle.assets.push_back(std::move(*asset));
    }
    const QJsonValue pack = object.value(QLatin1String("pack"));
    // An absent or null pack means the bundle has none, but one that is present and malformed
    // fails the bundle instead of being ignored.
    if (!pack.isUndefined() && !pack.isNull()) {
        bundle.pack = ModelPackDescriptor::fromJson(pack);
        if (!bundle.pack)
            return std::nullopt;
    }
    bundle.id = *id;
    bundle.title = *title;
    bundle.what = *what;
    bundle.feature = *feature;
    return bundle;
}

QJsonObject AIBundle::toJson() const
{
    QJsonArray list;
    // Asset order is kept, and the canonical writer sorts keys but not arrays, so swapping two
    // different assets changes the digest.
    for (const AIBundleAsset& asset : assets)
        list.append(asset.toJson());
    QJsonObject object{{"id", id}, {"title", title}, {"what", what}, {"feature", feature}, {"assets", list}};
    // Left out when there is none, so a bundle read with a null pack gets the same digest as one
    // read without the member.
    if (pack)
        object.insert("pack", pack->toJson());
    return object;
}

std::int64_t AIBundle::totalBytes() const
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const AIBundleAsset& asset : assets) {
        // fromJson() accepts negative sizes, so they are passed over here: -5 and 100 add up to
        // 100. This also keeps total at zero or above, so that most - total cannot overflow.
        if (asset.bytes < 0)
            continue;
        // Compares with the room left, because adding first could overflow. With total at most -
        // 10, an asset of 20 exceeds the 10 left and the sum stays at most from then on.
        total = asset.bytes > most - total ? most : total + asset.bytes;
    }
    return total;
}

std::optional<AIBundleManifest> AIBundleManifest::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const auto version = integerAt(object, "version");
    const QJsonValue bundles = object.value(QLatin1String("bundles"));
    if (!version || !bundles.isArray())
        return std::nullopt;
    AIBundleManifest manifest;
    manifest.version = *version;
    for (const QJsonValue& item : bundles.toArray()) {
        auto bundle = AIBundle::fromJson(item);
        if (!bundle)
            return std::nullopt;
        manifest.bundles.push_back(std::move(*bundle));
    }
    return manifest;
}

std::optional<AIBundleManifest> AIBundleManifest::decode(const QByteArray& bytes)
{
    const auto json = parseJSON(bytes);
    if (!json)
        return std::nullopt;
    // Any other top-level value is replaced by a null one, which fromJson() refuses.
    return fromJson(json->isObject() ? *json : QJsonValue());
}

QJsonObject AIBundleManifest::toJson() const
{
    QJsonArray list;
    for (const AIBundle& bundle : bundles)
        list.append(bundle.toJson());
    return QJsonObject{{"version", qint64(version)}, {"bundles", list}};
}

QByteArray canonicalBundleJson(const AIBundle& bundle)
{
    QByteArray out;
    // An empty result can only mean failure, since even an object without members is written as
    // two braces.
    if (!appendObject(out, bundle.toJson()))
        return {};
    return out;
}

QString catalogueDigest(const AIBundle& bundle)
{
    const QByteArray bytes = canonicalBundleJson(bundle);
    // Without this check a failed bundle would get the hash of empty input, which looks like a
    // real digest and would be the same for each failure.
    if (bytes.isEmpty())
        return {};
    return sha256Hex(bytes);
}

} // namespace brc
