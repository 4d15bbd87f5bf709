#pragma once

// The program's registry: keys holding typed values under two roots, the
// machine's (HKEY_LOCAL_MACHINE) and the user's (HKEY_CURRENT_USER). Each root
// lives in one settings file of its own, read and written through QSettings
// in a registry-file text form that keeps every value's registry type:
//
//     [Software\Aldera Instruments\NIVALO]
//     "COM port"=dword:00000001
//     "Old Workbook"="/home/operator/Documents/Assay.xls"
//     "Some path"=hex(2):25,48,4f,4d,45,25,00
//
// Text values are UTF-8 with their terminating NUL; "hex:" is binary data,
// "hex(n):" data of registry type n. Lines starting with ";" are comments.
// A file that cannot be read as this form is never overwritten: every
// operation on it fails with ERROR_REGISTRY_CORRUPT.
//
// The functions answer as the registry does: 0 or the system's error code.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace registry {

// Predefined root keys.
inline constexpr std::int32_t HKEY_CURRENT_USER = static_cast<std::int32_t>(0x80000001);
inline constexpr std::int32_t HKEY_LOCAL_MACHINE = static_cast<std::int32_t>(0x80000002);

// Registry types of values.
enum RegistryType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// Access rights of an open key.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Result codes.
inline constexpr std::int32_t ERROR_SUCCESS = 0;
inline constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2; // no such key or value
inline constexpr std::int32_t ERROR_ACCESS_DENIED = 5;  // the settings file cannot be written
inline constexpr std::int32_t ERROR_INVALID_HANDLE = 6; // not an open key, or an unknown root
inline constexpr std::int32_t ERROR_INVALID_DATA = 13;  // a value's data does not fit its type
inline constexpr std::int32_t ERROR_REGISTRY_CORRUPT = 1015;

// One value as stored: its registry type and its data bytes.
struct RegistryData {
    std::uint32_t type = REG_NONE;
    QByteArray data;
};

// An open key: which root, which path below it, with which rights. A key is
// only a name; closing it releases nothing but the name.
class RegistryKey {
public:
    bool isOpen() const { return open_; }
    std::int32_t root() const { return root_; }
    const QString& path() const { return path_; }
    std::uint32_t access() const { return access_; }

private:
    friend std::int32_t CreateKey(std::int32_t, const QString&, std::uint32_t, RegistryKey&);
    friend std::int32_t OpenKey(std::int32_t, const QString&, std::uint32_t, RegistryKey&);
    friend void CloseKey(RegistryKey&);
    bool open_ = false;
    std::int32_t root_ = 0;
    QString path_;
    std::uint32_t access_ = 0;
};

// Creates a key (and the keys above it), or opens it when it exists.
std::int32_t CreateKey(std::int32_t root, const QString& keyPath, std::uint32_t access,
                       RegistryKey& key);
// Opens an existing key.
std::int32_t OpenKey(std::int32_t root, const QString& keyPath, std::uint32_t access,
                     RegistryKey& key);
void CloseKey(RegistryKey& key);
// Writes a value under an open key (which needs KEY_SET_VALUE).
std::int32_t SetValue(const RegistryKey& key, const QString& valueName, const RegistryData& value);
// Reads a value's type and data under an open key (which needs KEY_QUERY_VALUE).
std::int32_t QueryValue(const RegistryKey& key, const QString& valueName, RegistryData& value);

// The settings file of a root. By default the machine's is
// /etc/xdg/Corvida/Registry.reg (or the file CORVIDA_MACHINE_SETTINGS names)
// and the user's Corvida/Registry.reg in the user's configuration folder.
QString SettingsFile(std::int32_t root);
// Points a root at another file (tests); an empty path restores the default.
void SetSettingsFile(std::int32_t root, const QString& file);

} // namespace registry
