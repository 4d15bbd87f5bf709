/*
 * Reads and writes typed values in the registry on top of calls that report numeric codes. The
 * functions that take a root and a path open the key with the access they need, do one operation
 * and close it again, so no key stays open between calls. SetValueEx and QueryValueEx convert
 * between QVariant and the stored bytes. Creating, writing and reading turn a non-zero code into a
 * box and false, while the existence checks answer silently.
 */
#include "core/modRegistry.h"

#include "runtime/Basic.h"
#include "ui/MsgBox.h"

#include <QMetaType>

namespace modRegistry {
namespace {

using registry::RegistryData;
using registry::RegistryKey;

QString code(std::int32_t value) {
    return QString::number(value);
}

void failureBox(const QString& title, const QString& prompt) {
    ui::MsgBox(prompt, ui::vbOKOnly, title);
}

// Lowest byte first: 258 (0x102) becomes 02 01 00 00, and -2 becomes FE FF FF FF. The shifts work
// on the unsigned form, so negative numbers need no special case.
QByteArray dwordData(std::int32_t number) {
    const auto bits = static_cast<std::uint32_t>(number);
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
    return data;
}

// The reverse of dwordData. It reads four bytes by index, so the caller must check the size first,
// as QueryValueEx does.
std::int32_t dwordNumber(const QByteArray& data) {
    std::uint32_t bits = 0;
    // Without the cast to uchar, a byte such as FE could be sign-extended and overwrite the higher
    // bits.
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(static_cast<uchar>(data[i])) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

// A number that is not whole is stored as the next whole number above it.
std::int32_t wholeNumberAbove(double number) {
    const std::int32_t nearest = basic::CLng(number);
    // A whole number must leave here: 3 + 0.5 is 3.5, which CLng would round to the even number 4.
    if (nearest == number)
        return nearest;
    // Adding a half and rounding again gives the next whole number above: 2.3 goes to 2.8 and 3,
    // 2.5 to 3.0 and 3, -2.3 to -1.8 and -2.
    return basic::CLng(number + 0.5);
}

// The stored form of a value; false for a type that is not stored.
bool storedForm(const QVariant& value, RegistryData& data) {
    // The choice follows the type the QVariant holds, not what it could be converted to: the text
    // "5" stays text, and a bool or a 64-bit integer is refused. A null QString still has the type
    // QString, so it is stored as text and not as 0.
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        data = {registry::REG_DWORD, dwordData(0)};
        return true;
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::Int:
        data = {registry::REG_DWORD, dwordData(value.toInt())};
        return true;
    case QMetaType::Float:
    case QMetaType::Double:
        data = {registry::REG_DWORD, dwordData(wholeNumberAbove(value.toDouble()))};
        return true;
    case QMetaType::QString:
        data = {registry::REG_SZ, value.toString().toUtf8() + '\0'};
        return true;
    default:
        return false;
    }
}

QString underRoot(const QString& keyPath, std::int32_t root) {
    return keyPath + QStringLiteral(", under predefined key #: ") + code(root);
}

} // namespace

// An unsupported type is reported here, before the registry is touched. SetValueUnderKey then adds
// its own box with the code -1.
std::int32_t SetValueEx(const RegistryKey& key, const QString& valueName, const QVariant& value) {
    RegistryData data;
    if (!storedForm(value, data)) {
        failureBox(QStringLiteral("Failure of modRegistry:SetValueEx"),
                   QStringLiteral("Unrecognized type of value; no value written."));
        return UnsupportedType;
    }
    return registry::SetValue(key, valueName, data);
}

std::int32_t QueryValueEx(const RegistryKey& key, const QString& valueName, QVariant& value) {
    RegistryData data;
    // Any code but 0 goes back unchanged, before value is touched.
    if (const std::int32_t result = registry::QueryValue(key, valueName, data))
        return result;
    switch (data.type) {
    case registry::REG_SZ: {
        QByteArray text = data.data;
        // One NUL at most is taken off, and text stored without a terminator is accepted as it is.
        if (text.endsWith('\0'))
            text.chop(1); // the terminating NUL
        value = QString::fromUtf8(text);
        return registry::ERROR_SUCCESS;
    }
    case registry::REG_DWORD:
        // dwordNumber needs exactly four bytes; any other size is reported as invalid data.
        if (data.data.size() != 4)
            return registry::ERROR_INVALID_DATA;
        value = dwordNumber(data.data);
        return registry::ERROR_SUCCESS;
    default:
        return UnsupportedType;
    }
}

bool CreateKey(std::int32_t root, const QString& keyPath) {
    RegistryKey key;
    const std::int32_t result = registry::CreateKey(root, keyPath, registry::KEY_ALL_ACCESS, key);
    // Closed before the result is looked at, so success and failure share one close. The handle
    // itself is not needed, only the key's existence.
    registry::CloseKey(key);
    if (result != registry::ERROR_SUCCESS) {
        failureBox(QStringLiteral("Failure in modRegistry:CreateKey"),
                   QStringLiteral("Error code: ") + code(result) +
                       QStringLiteral(", creating key: ") + underRoot(keyPath, root));
        return false;
    }
    return true;
}

// False means that the key could not be opened for reading, for whatever reason, and not only that
// it is absent.
bool KeyExists(std::int32_t root, const QString& keyPath) {
    RegistryKey key;
    const bool exists =
        registry::OpenKey(root, keyPath, registry::KEY_QUERY_VALUE, key) == registry::ERROR_SUCCESS;
    registry::CloseKey(key);
    return exists;
}

bool SetValueUnderKey(std::int32_t root, const QString& keyPath, const QString& valueName,
                      const QVariant& value) {
    RegistryKey key;
    // The key is opened, not created, so it must already exist; a missing one ends in the box
    // below.
    const std::int32_t opened = registry::OpenKey(root, keyPath, registry::KEY_SET_VALUE, key);
    if (opened != registry::ERROR_SUCCESS) {
        failureBox(QStringLiteral("Failure in modRegistry:SetValueUnderKey; no value written."),
                   QStringLiteral("Error code: ") + code(opened) +
                       QStringLiteral(", while opening key: ") + underRoot(keyPath, root));
        return false;
    }
    const std::int32_t written = SetValueEx(key, valueName, value);
    registry::CloseKey(key);
    if (written != registry::ERROR_SUCCESS) {
        failureBox(QStringLiteral("Failure in modRegistry:SetValueUnderKey"),
                   QStringLiteral("Error code: ") + code(written) +
                       QStringLiteral(", while writing key: ") + underRoot(keyPath, root));
        return false;
    }
    return true;
}

bool ValueExists(std::int32_t root, const QString& keyPath, const QString& valueName) {
    RegistryKey key;
    if (registry::OpenKey(root, keyPath, registry::KEY_QUERY_VALUE, key) != registry::ERROR_SUCCESS)
        return false;
    // The value is fully read and converted, then thrown away. One of an unsupported type, or a
    // REG_DWORD of three bytes, therefore does not count as existing.
    QVariant scratch;
    const bool exists = QueryValueEx(key, valueName, scratch) == registry::ERROR_SUCCESS;
    registry::CloseKey(key);
    return exists;
}

bool ValueMissing(std::int32_t root, const QString& keyPath, const QString& valueName) {
    RegistryKey key;
    if (registry::OpenKey(root, keyPath, registry::KEY_QUERY_VALUE, key) != registry::ERROR_SUCCESS)
        return false;
    RegistryData data;
    // Only the code for "not found" counts, and the data is not converted. A three-byte REG_DWORD
    // gives false here and in ValueExists, as does a key that will not open, so neither function
    // is the negation of the other.
    const bool missing =
        registry::QueryValue(key, valueName, data) == registry::ERROR_FILE_NOT_FOUND;
    registry::CloseKey(key);
    return missing;
}

bool QueryValueUnderKey(std::int32_t root, const QString& keyPath, const QString& valueName,
                        QVariant& value) {
    const QString title =
        QStringLiteral("Failure in modRegistry:QueryValueUnderKey; no value returned.");
    RegistryKey key;
    const std::int32_t opened = registry::OpenKey(root, keyPath, registry::KEY_QUERY_VALUE, key);
    if (opened != registry::ERROR_SUCCESS) {
        failureBox(title, QStringLiteral("Error code: ") + code(opened) +
                              QStringLiteral(", while opening key: ") + underRoot(keyPath, root));
        return false;
    }
    // QueryValueEx assigns value only on success, so whatever the caller put there beforehand
    // survives a failure.
    const std::int32_t read = QueryValueEx(key, valueName, value);
    registry::CloseKey(key);
    if (read != registry::ERROR_SUCCESS) {
        failureBox(title, QStringLiteral("Error code: ") + code(read) +
                              QStringLiteral(", while reading Value: ") + valueName +
                              QStringLiteral(" under key: ") + underRoot(keyPath, root));
        return false;
    }
    return true;
}

} // namespace modRegistry
