/*
 * Keeps a registry of keys and typed values in text files, one for the machine root and one for
 * the user root, read and written by QSettings through a format of its own. Key paths and value
 * names are escaped into the flat, slash-separated map of QSettings, where a marker entry lets a
 * key exist without values. Creating, opening, setting and querying each go through openSettings,
 * which checks the file first, and changes end in saved. A RegistryKey holds just root, path and
 * access, so no file stays open between calls.
 */
#include "core/RegistryStore.h"

#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace registry {
namespace {

// How the settings map names things. Path components and value names are
// escaped so that none holds a "/" (QSettings' separator) or a "\"; the
// key's own marker "%" and the default value "%@" can never come out of the
// escaping, which turns every "%" into "%25".
const QString KeyMarker = QStringLiteral("%");
const QString DefaultValueName = QStringLiteral("%@");

// Looks at each character of the name once, so an inserted "%" is not escaped again: "50%/a"
// becomes "50%25%2Fa".
QString escape(const QString& name) {
    QString escaped;
    escaped.reserve(name.size());
    for (QChar c : name) {
        if (c == QLatin1Char('%'))
            escaped += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            escaped += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("%5C");
        else
            escaped += c;
    }
    return escaped;
}

// "%25" has to be replaced last. The name "%2F" is stored as "%252F"; turning "%25" back first
// would make "%2F" of it and then a wrong "/".
QString unescape(const QString& escaped) {
    QString name = escaped;
    name.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    name.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    name.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return name;
}

// "Software\Aldera Instruments\NIVALO" -> "Software/Aldera Instruments/NIVALO";
// empty parts (doubled or outer backslashes) are left out.
QString mapPath(const QString& keyPath) {
    QStringList parts;
    for (const QString& part : keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        parts << escape(part);
    return parts.join(QLatin1Char('/'));
}

// The reverse of mapPath. It splits before it unescapes, so a "/" inside a name is not taken for a
// separator.
QString keyPathOf(const QString& mapPathText) {
    QStringList parts;
    for (const QString& part : mapPathText.split(QLatin1Char('/')))
        parts << unescape(part);
    return parts.join(QLatin1Char('\\'));
}

// An empty name means the key's default value.
QString mapValueName(const QString& valueName) {
    return valueName.isEmpty() ? DefaultValueName : escape(valueName);
}

// A value is held as a list of two, its type number and its raw bytes; fromVariant takes it apart
// again.
QVariant toVariant(const RegistryData& value) {
    return QVariantList{QVariant::fromValue(static_cast<uint>(value.type)), value.data};
}

bool fromVariant(const QVariant& stored, RegistryData& value) {
    const QVariantList parts = stored.toList();
    // Anything but a pair is refused and leaves the value untouched, for example a key marker,
    // which holds just true.
    if (parts.size() != 2)
        return false;
    value.type = parts[0].toUInt();
    value.data = parts[1].toByteArray();
    return true;
}

// --- The file form ----------------------------------------------------------

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        // Quotes and backslashes get a backslash in front, which readQuoted takes off again.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

QString hexBytes(const QByteArray& data) {
    QStringList bytes;
    // Bytes 1 and 255 give "01,ff". The cast keeps bytes from 0x80 up from counting as negative
    // where char is signed.
    for (char b : data)
        bytes << QStringLiteral("%1").arg(static_cast<uchar>(b), 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(','));
}

// A text value is written in quotes when it reads back the same that way.
bool writableAsQuotedText(const RegistryData& value, QString& text) {
    // The closing zero byte is required because the quoted form leaves it out and readValue adds
    // it back. Text without one goes to the hex form, which keeps the bytes exactly.
    if (value.type != REG_SZ || !value.data.endsWith('\0'))
        return false;
    const QByteArray body = value.data.chopped(1);
    if (body.contains('\0'))
        return false;
    text = QString::fromUtf8(body);
    // Bytes that are not valid UTF-8 would be replaced in the conversion; the way back shows this.
    if (text.toUtf8() != body)
        return false;
    // A line break or other control character would upset a file that is read line by line.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

QString valueText(const RegistryData& value) {
    QString text;
    if (writableAsQuotedText(value, text))
        return quoted(text);
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const auto* b = reinterpret_cast<const uchar*>(value.data.constData());
        // The low byte comes first: bytes 01 02 00 00 give "dword:00000201". The last byte is
        // widened before its shift, since 24 places could reach the sign bit of an int.
        const quint32 number = b[0] | (b[1] << 8) | (b[2] << 16) | (quint32(b[3]) << 24);
        return QStringLiteral("dword:%1").arg(number, 8, 16, QLatin1Char('0'));
    }
    if (value.type == REG_BINARY)
        return QStringLiteral("hex:") + hexBytes(value.data);
    // Takes what is left, including texts that cannot be quoted and a REG_DWORD that is not four
    // bytes long. The type number is written in hexadecimal.
    return QStringLiteral("hex(%1):").arg(value.type, 0, 16) + hexBytes(value.data);
}

bool writeRegistryFile(QIODevice& device, const QSettings::SettingsMap& map) {
    // Group the flat map by key: every key with a marker or a value becomes
    // one section, in the map's order.
    std::map<QString, std::vector<std::pair<QString, RegistryData>>> keys;
    for (auto entry = map.constBegin(); entry != map.constEnd(); ++entry) {
        const qsizetype slash = entry.key().lastIndexOf(QLatin1Char('/'));
        // An entry with no path in front of its name belongs to no key and is left out.
        if (slash <= 0)
            continue;
        const QString path = entry.key().left(slash);
        const QString name = entry.key().mid(slash + 1);
        // The lookup creates the section even when just a marker follows, so a key without values
        // is written too.
        auto& values = keys[path];
        if (name == KeyMarker)
            continue;
        RegistryData value;
        if (fromVariant(entry.value(), value))
            values.emplace_back(name, value);
    }
    QString text = QStringLiteral("; Corvida settings: registry keys and their typed values\n");
    for (const auto& [path, values] : keys) {
        text += QStringLiteral("\n[") + keyPathOf(path) + QStringLiteral("]\n");
        for (const auto& [name, value] : values) {
            text += name == DefaultValueName ? QStringLiteral("@") : quoted(unescape(name));
            text += QLatin1Char('=') + valueText(value) + QLatin1Char('\n');
        }
    }
    // write gives -1 on failure, which QSettings then learns through the false result.
    return device.write(text.toUtf8()) >= 0;
}

// Reads a quoted text at `pos` (at its opening quote); moves `pos` past it.
bool readQuoted(const QString& line, qsizetype& pos, QString& text) {
    if (pos >= line.size() || line[pos] != QLatin1Char('"'))
        return false;
    text.clear();
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return true;
        }
        if (c == QLatin1Char('\\')) {
            // A backslash takes the next character as it stands: \" gives a quote and \n gives an
            // n, not a line break. With nothing after it the text is refused.
            if (++pos >= line.size())
                return false;
            text += line[pos];
        } else {
            text += c;
        }
    }
    return false;
}

bool readHexBytes(const QString& list, QByteArray& data) {
    data.clear();
    const QString compact = QString(list).remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    // An empty list stands for zero bytes, as hexBytes writes them.
    if (compact.isEmpty())
        return true;
    for (const QString& byte : compact.split(QLatin1Char(','))) {
        bool ok = false;
        const uint value = byte.toUInt(&ok, 16);
        // An empty part, as between two commas in a row, fails the conversion and refuses the
        // whole list.
        if (!ok || byte.size() > 2 || value > 0xff)
            return false;
        data.append(static_cast<char>(value));
    }
    return true;
}

bool readValue(const QString& text, RegistryData& value) {
    if (text.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        QString content;
        // Apart from blanks, nothing may follow the closing quote.
        if (!readQuoted(text, pos, content) || !text.mid(pos).trimmed().isEmpty())
            return false;
        value.type = REG_SZ;
        value.data = content.toUtf8() + '\0';
        return true;
    }
    if (text.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = text.mid(6).trimmed();
        bool ok = false;
        const quint32 number = digits.toUInt(&ok, 16);
        if (!ok || digits.isEmpty() || digits.size() > 8)
            return false;
        value.type = REG_DWORD;
        value.data = QByteArray(4, '\0');
        // Low byte first, the reverse of valueText: "dword:00000201" gives bytes 01 02 00 00.
        for (int i = 0; i < 4; ++i)
            value.data[i] = static_cast<char>((number >> (8 * i)) & 0xff);
        return true;
    }
    if (text.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        value.type = REG_BINARY;
        return readHexBytes(text.mid(4), value.data);
    }
    if (text.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
        const qsizetype close = text.indexOf(QLatin1String("):"));
        bool ok = false;
        const uint type = text.mid(4, close - 4).toUInt(&ok, 16);
        // For "hex(7):61,00" the type is 7 and the data two bytes. A text without "):" leaves
        // close at -1 and is turned away here, before anything taken from it is used.
        if (close < 0 || !ok)
            return false;
        value.type = type;
        return readHexBytes(text.mid(close + 2), value.data);
    }
    return false;
}

// One line that fits none of the forms refuses the whole file, which QSettings reports as a format
// error. An empty file is accepted and gives no keys.
bool readRegistryFile(QIODevice& device, QSettings::SettingsMap& map) {
    QString all = QString::fromUtf8(device.readAll());
    // Drops a byte order mark, which would otherwise stick to the first line.
    if (all.startsWith(QChar(0xfeff)))
        all.remove(0, 1);
    // Long hex lists may go on over several lines, each but the last ending
    // with a backslash.
    all.replace(QStringLiteral("\\\r\n"), QString()).replace(QStringLiteral("\\\n"), QString());

    QString section;
    for (QString line : all.split(QLatin1Char('\n'))) {
        // This also takes off the carriage return of files with Windows line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return false;
            section = mapPath(line.mid(1, line.size() - 2));
            // Brackets holding nothing but backslashes name no key.
            if (section.isEmpty())
                return false;
            // The marker keeps a section that has no values.
            map.insert(section + QLatin1Char('/') + KeyMarker, true);
            continue;
        }
        // A value ahead of the first section has no key to belong to.
        if (section.isEmpty())
            return false;
        QString name;
        qsizetype pos = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            // The name stays empty here, and mapValueName makes the default value of it. An empty
            // name in quotes is refused, so the default value has one spelling.
            pos = 1;
        } else if (!readQuoted(line, pos, name) || name.isEmpty()) {
            return false;
        }
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            return false;
        RegistryData value;
        if (!readValue(line.mid(pos + 1).trimmed(), value))
            return false;
        // A name repeated within a key replaces the earlier value, so the last one counts.
        map.insert(section + QLatin1Char('/') + mapValueName(name), toVariant(value));
    }
    return true;
}

QSettings::Format registryFormat() {
    // Static, so that the format is registered once per run; QSettings has room for a limited
    // number of custom formats.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("reg"), readRegistryFile, writeRegistryFile);
    return format;
}

// --- Roots and their files ----------------------------------------------------

std::map<std::int32_t, QString>& fileOverrides() {
    static std::map<std::int32_t, QString> overrides;
    return overrides;
}

bool knownRoot(std::int32_t root) {
    return root == HKEY_LOCAL_MACHINE || root == HKEY_CURRENT_USER;
}

// The registry's code for what the settings store reports of its file.
std::int32_t statusCode(QSettings::Status status) {
    switch (status) {
    case QSettings::NoError:
        return ERROR_SUCCESS;
    case QSettings::AccessError:
        return ERROR_ACCESS_DENIED;
    case QSettings::FormatError:
        return ERROR_REGISTRY_CORRUPT;
    }
    // Reached just for a status outside the cases above; it is treated as damage, not as success.
    return ERROR_REGISTRY_CORRUPT;
}

// The root's settings, or the code why they cannot be used. The file is
// checked here first: QSettings keeps files it has read in a cache of its
// own, which would let a second look at a damaged file pass, and then
// overwrite the file on the next write.
std::int32_t openSettings(std::int32_t root, std::unique_ptr<QSettings>& settings) {
    if (!knownRoot(root))
        return ERROR_INVALID_HANDLE;
    const QString file = SettingsFile(root);
    // A missing file is no error: the settings start out empty and the first write creates it.
    if (QFile::exists(file)) {
        QFile existing(file);
        if (!existing.open(QIODevice::ReadOnly))
            return ERROR_ACCESS_DENIED;
        // Filled for the check alone and then dropped; QSettings reads the file again for itself.
        QSettings::SettingsMap scratch;
        if (!readRegistryFile(existing, scratch))
            return ERROR_REGISTRY_CORRUPT;
    }
    settings = std::make_unique<QSettings>(file, registryFormat());
    settings->allKeys(); // reads the file, so that its status tells whether it could be read
    return statusCode(settings->status());
}

bool keyExists(const QSettings& settings, const QString& path) {
    if (path.isEmpty())
        return true; // the root itself
    if (settings.contains(path + QLatin1Char('/') + KeyMarker))
        return true;
    // Without a marker, a key still exists when something lies below it. The closing slash keeps
    // "Software/Ab" from being found through "Software/Abc/%".
    const QString below = path + QLatin1Char('/');
    const QStringList all = settings.allKeys();
    for (const QString& key : all)
        if (key.startsWith(below))
            return true;
    return false;
}

std::int32_t saved(QSettings& settings) {
    // Asked before sync, so that a file without write permission gives the access code.
    if (!settings.isWritable())
        return ERROR_ACCESS_DENIED;
    // Writes at once, so that a failure reaches the caller as a code; left to the destructor, it
    // would go unreported.
    settings.sync();
    return statusCode(settings.status());
}

} // namespace

QString SettingsFile(std::int32_t root) {
    // A file set by SetSettingsFile goes before the environment variable and the standard places.
    if (const auto found = fileOverrides().find(root); found != fileOverrides().end())
        return found->second;
    if (root == HKEY_LOCAL_MACHINE) {
        const QString fromEnvironment = qEnvironmentVariable("CORVIDA_MACHINE_SETTINGS");
        return fromEnvironment.isEmpty() ? QStringLiteral("/etc/xdg/Corvida/Registry.reg")
                                         : fromEnvironment;
    }
    if (root == HKEY_CURRENT_USER)
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/Corvida/Registry.reg");
    return {};
}

void SetSettingsFile(std::int32_t root, const QString& file) {
    // An empty name takes the override away, so that the root's usual file holds again.
    if (file.isEmpty())
        fileOverrides().erase(root);
    else
        fileOverrides()[root] = file;
}

std::int32_t CreateKey(std::int32_t root, const QString& keyPath, std::uint32_t access,
                       RegistryKey& key) {
    // Closed first, so that a failing return leaves the caller with a closed key and not the
    // previous one.
    CloseKey(key);
    std::unique_ptr<QSettings> settings;
    if (const std::int32_t code = openSettings(root, settings))
        return code;
    const QString path = mapPath(keyPath);
    // A key that is there already is not written, so this succeeds for it even when the file is
    // read-only. An empty path means the root, which counts as existing.
    if (!keyExists(*settings, path)) {
        settings->setValue(path + QLatin1Char('/') + KeyMarker, true);
        if (const std::int32_t code = saved(*settings))
            return code;
    }
    key.open_ = true;
    key.root_ = root;
    key.path_ = keyPath;
    // The access is just noted here; SetValue and QueryValue test it when they use the key.
    key.access_ = access;
    return ERROR_SUCCESS;
}

std::int32_t OpenKey(std::int32_t root, const QString& keyPath, std::uint32_t access,
                     RegistryKey& key) {
    CloseKey(key);
    std::unique_ptr<QSettings> settings;
    if (const std::int32_t code = openSettings(root, settings))
        return code;
    // Unlike CreateKey, this changes nothing in the file and reports a missing key.
    if (!keyExists(*settings, mapPath(keyPath)))
        return ERROR_FILE_NOT_FOUND;
    key.open_ = true;
    key.root_ = root;
    key.path_ = keyPath;
    key.access_ = access;
    return ERROR_SUCCESS;
}

void CloseKey(RegistryKey& key) {
    // A fresh object is enough, since a key holds no file or other resource to release.
    key = RegistryKey();
}

std::int32_t SetValue(const RegistryKey& key, const QString& valueName, const RegistryData& value) {
    if (!key.isOpen())
        return ERROR_INVALID_HANDLE;
    if (!(key.access() & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::unique_ptr<QSettings> settings;
    if (const std::int32_t code = openSettings(key.root(), settings))
        return code;
    const QString path = mapPath(key.path());
    if (path.isEmpty())
        return ERROR_ACCESS_DENIED; // a root holds keys, not values
    settings->setValue(path + QLatin1Char('/') + mapValueName(valueName), toVariant(value));
    // A key known just through the keys below it has no marker yet; writing a value gives it one.
    if (!settings->contains(path + QLatin1Char('/') + KeyMarker))
        settings->setValue(path + QLatin1Char('/') + KeyMarker, true);
    return saved(*settings);
}

std::int32_t QueryValue(const RegistryKey& key, const QString& valueName, RegistryData& value) {
    if (!key.isOpen())
        return ERROR_INVALID_HANDLE;
    if (!(key.access() & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    std::unique_ptr<QSettings> settings;
    if (const std::int32_t code = openSettings(key.root(), settings))
        return code;
    const QVariant stored =
        settings->value(mapPath(key.path()) + QLatin1Char('/') + mapValueName(valueName));
    // No default is passed to value(), so an invalid result means that the value is absent. A key
    // removed since it was opened gives the same code.
    if (!stored.isValid())
        return ERROR_FILE_NOT_FOUND;
    if (!fromVariant(stored, value))
        return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
}

} // namespace registry
