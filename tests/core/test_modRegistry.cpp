// The settings store: the stored form of each kind of value, the registry's
// codes and every box, over settings files of the test's own.
#include "core/modRegistry.h"
#include "runtime/Basic.h"
#include "support/ScriptedDialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

using modRegistry::HKEY_CURRENT_USER;
using modRegistry::HKEY_LOCAL_MACHINE;
using testsupport::ScriptedDialogs;

// The key most of the tests use; under both predefined keys it starts out missing.
const QString Key = QStringLiteral("Software\\Aldera Instruments\\NIVALO");

// Gives each of the two predefined keys a settings file in a temporary folder, so the tests do not
// touch the settings of the machine or the user. Neither the files nor their folders exist at
// first; the store has to create them when a key is made.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        registry::SetSettingsFile(HKEY_LOCAL_MACHINE, machineFile());
        registry::SetSettingsFile(HKEY_CURRENT_USER, userFile());
    }
    void TearDown() override {
        // An empty path brings the default file back, so nothing points into the temporary folder
        // after it is gone.
        registry::SetSettingsFile(HKEY_LOCAL_MACHINE, {});
        registry::SetSettingsFile(HKEY_CURRENT_USER, {});
    }
    QString machineFile() const { return dir.filePath(QStringLiteral("etc/Corvida/Registry.reg")); }
    QString userFile() const {
        return dir.filePath(QStringLiteral("home/.config/Corvida/Registry.reg"));
    }

    // A missing file reads as empty here; tests that care about the difference ask
    // QFile::exists().
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Creates the folder first, since the store may not have written there yet. A failing ASSERT
    // leaves just this helper and not the calling test.
    static void write(const QString& path, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // GoogleTest makes a new fixture object for each test, so each has an empty folder that is
    // deleted with the object.
    QTemporaryDir dir;
};

// What is stored for each kind of value, and what reads back.
struct StoredCase {
    const char* name;
    QVariant written;
    const char* fileLine; // the value's line in the settings file
    QVariant readBack;
    friend std::ostream& operator<<(std::ostream& out, const StoredCase& c) {
        return out << c.name;
    }
};

class StoredForms : public SettingsStore, public ::testing::WithParamInterface<StoredCase> {};

// Stores one value, checks its line in the file, then reads it back through modRegistry. The file
// check comes first so that two matching mistakes in writing and reading cannot cancel out.
TEST_P(StoredForms, WriteThenRead) {
    const StoredCase& c = GetParam();
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_CURRENT_USER, Key));
    ASSERT_TRUE(
        modRegistry::SetValueUnderKey(HKEY_CURRENT_USER, Key, QStringLiteral("Value"), c.written));
    // The line ends on both sides make this match the whole line, not just a part of it.
    EXPECT_TRUE(contents(userFile()).contains("\n\"Value\"=" + QByteArray(c.fileLine) + "\n"))
        << contents(userFile()).toStdString();

    // A text to begin with, so a read that succeeds without filling the value would be noticed.
    QVariant read = QStringLiteral("unchanged");
    ASSERT_TRUE(
        modRegistry::QueryValueUnderKey(HKEY_CURRENT_USER, Key, QStringLiteral("Value"), read));
    // QVariant counts 3 and 3.0 as equal, so the type needs a check of its own.
    EXPECT_EQ(read.metaType(), c.readBack.metaType());
    EXPECT_EQ(read, c.readBack);
}

// Numbers become 32-bit dwords, negative ones in two's complement: -1 is ffffffff. Fractions go to
// the next whole number above, so 2.3 gives 3 and -2.3 gives -2, stored as fffffffe; 2.0 stays 2.
// Empty and Null are stored as 0. In quoted text a quote or backslash gets a backslash before it.
// Text with a line end is written as hex(1) with its closing NUL, so "a", CR, LF, "b" becomes
// 61,0d,0a,62,00.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredForms,
    ::testing::Values(
        StoredCase{"Short1", QVariant::fromValue<short>(1), "dword:00000001", QVariant(1)},
        StoredCase{"Byte200", QVariant::fromValue<uchar>(200), "dword:000000c8", QVariant(200)},
        StoredCase{"LongMinus1", QVariant(-1), "dword:ffffffff", QVariant(-1)},
        StoredCase{"LongMinimum", QVariant(INT32_MIN), "dword:80000000", QVariant(INT32_MIN)},
        StoredCase{"Double2Point3IsNextAbove", QVariant(2.3), "dword:00000003", QVariant(3)},
        StoredCase{"Double2Point5IsNextAbove", QVariant(2.5), "dword:00000003", QVariant(3)},
        StoredCase{"Double2Point0IsWhole", QVariant(2.0), "dword:00000002", QVariant(2)},
        StoredCase{"DoubleMinus2Point3", QVariant(-2.3), "dword:fffffffe", QVariant(-2)},
        StoredCase{"Single3Point5", QVariant(3.5f), "dword:00000004", QVariant(4)},
        StoredCase{"Empty", QVariant(), "dword:00000000", QVariant(0)},
        StoredCase{"Null", QVariant::fromValue(nullptr), "dword:00000000", QVariant(0)},
        StoredCase{"EmptyText", QVariant(QString()), "\"\"", QVariant(QString())},
        StoredCase{"Path", QVariant(QStringLiteral("/home/op/Documents/My \"best\" assay.xls")),
                   "\"/home/op/Documents/My \\\"best\\\" assay.xls\"",
                   QVariant(QStringLiteral("/home/op/Documents/My \"best\" assay.xls"))},
        StoredCase{"WindowsPath", QVariant(QStringLiteral("C:\\Results\\")),
                   "\"C:\\\\Results\\\\\"", QVariant(QStringLiteral("C:\\Results\\"))},
        // Line ends cannot stand in quotes: the data is written byte by byte.
        StoredCase{"TextWithLineEnd", QVariant(QStringLiteral("a\r\nb")), "hex(1):61,0d,0a,62,00",
                   QVariant(QStringLiteral("a\r\nb"))}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

// Looks beneath modRegistry at the raw data: an empty text is stored with its closing NUL, one
// byte long, and not as data of length 0.
TEST_F(SettingsStore, EmptyTextIsOneNul) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_CURRENT_USER, Key));
    ASSERT_TRUE(modRegistry::SetValueUnderKey(HKEY_CURRENT_USER, Key, QStringLiteral("Old Workbook"),
                                              QString()));
    registry::RegistryKey key;
    // The registry functions return 0 for success and an error code otherwise.
    ASSERT_EQ(registry::OpenKey(HKEY_CURRENT_USER, Key, registry::KEY_QUERY_VALUE, key), 0);
    registry::RegistryData data;
    ASSERT_EQ(registry::QueryValue(key, QStringLiteral("Old Workbook"), data), 0);
    EXPECT_EQ(data.type, registry::REG_SZ);
    EXPECT_EQ(data.data, QByteArray(1, '\0'));
}

// Follows one setting from a store without a file to the finished file, and checks that the user's
// side is not affected.
TEST_F(SettingsStore, ComPortInTheMachinesFile) {
    ScriptedDialogs dialogs;
    EXPECT_FALSE(modRegistry::KeyExists(HKEY_LOCAL_MACHINE, Key));
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_LOCAL_MACHINE, Key));
    EXPECT_TRUE(modRegistry::KeyExists(HKEY_LOCAL_MACHINE, Key));
    // Creating a key makes its parents exist as well, although the file below has no section for
    // them.
    EXPECT_TRUE(
        modRegistry::KeyExists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Aldera Instruments")));
    EXPECT_FALSE(modRegistry::KeyExists(HKEY_CURRENT_USER, Key));
    EXPECT_FALSE(modRegistry::ValueExists(HKEY_LOCAL_MACHINE, Key, QStringLiteral("COM port")));
    ASSERT_TRUE(modRegistry::SetValueUnderKey(HKEY_LOCAL_MACHINE, Key, QStringLiteral("COM port"),
                                              QVariant::fromValue<short>(1)));
    EXPECT_TRUE(modRegistry::ValueExists(HKEY_LOCAL_MACHINE, Key, QStringLiteral("COM port")));
    // Opening the key again must not empty it: the COM port is still in the file compared below.
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_LOCAL_MACHINE, Key)); // an existing key opens

    // The whole file is compared: the comment at the top, a blank line, then one section with its
    // value.
    EXPECT_EQ(contents(machineFile()), "; Corvida settings: registry keys and their typed values\n"
                                       "\n"
                                       "[Software\\Aldera Instruments\\NIVALO]\n"
                                       "\"COM port\"=dword:00000001\n");
    // Asking whether a key exists does not create a settings file.
    EXPECT_FALSE(QFile::exists(userFile()));
}

struct RefusedCase {
    const char* name;
    QVariant value;
    friend std::ostream& operator<<(std::ostream& out, const RefusedCase& c) {
        return out << c.name;
    }
};

class RefusedTypes : public SettingsStore, public ::testing::WithParamInterface<RefusedCase> {};

// A value of a type the store does not know fails in two steps. SetValueEx shows the first box and
// returns -1, and SetValueUnderKey then reports that code in a second box and returns false.
TEST_P(RefusedTypes, WriteNothingAndShowBothBoxes) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_CURRENT_USER, Key));
    dialogs.answer(ui::vbOK, QStringLiteral("Failure of modRegistry:SetValueEx"),
                   QStringLiteral("Unrecognized type of value; no value written."));
    // Scripted without a prompt; the text is checked on the recorded box below.
    dialogs.answer(ui::vbOK, QStringLiteral("Failure in modRegistry:SetValueUnderKey"));
    EXPECT_FALSE(modRegistry::SetValueUnderKey(HKEY_CURRENT_USER, Key,
                                               QStringLiteral("Old Workbook"), GetParam().value));
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    // -2147483647 is HKEY_CURRENT_USER, 0x80000001, read as a signed 32-bit number;
    // HKEY_LOCAL_MACHINE, 0x80000002, shows as -2147483646 in other tests.
    EXPECT_EQ(dialogs.boxes()[1].prompt,
              "Error code: -1, while writing key: Software\\Aldera Instruments\\NIVALO, "
              "under predefined key #: -2147483647");
    EXPECT_EQ(dialogs.boxes()[1].style, ui::vbOKOnly);
    // The refusal comes before anything is stored, so not even an empty value is left.
    EXPECT_FALSE(modRegistry::ValueExists(HKEY_CURRENT_USER, Key, QStringLiteral("Old Workbook")));
}

// The type decides and not the size: the 64-bit 5 would fit a dword and is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedTypes,
    ::testing::Values(RefusedCase{"Boolean", QVariant(true)},
                      RefusedCase{"Date", QVariant(QDateTime(QDate(2026, 12, 17), QTime(9, 0)))},
                      RefusedCase{"Currency64Bit", QVariant(qint64(5))}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A double is an accepted type, but 3e9 is above 2147483647, the largest 32-bit signed number.
// This comes to the caller as an exception and not as a box with a false result, so callers that
// pass doubles must be ready for it.
TEST_F(SettingsStore, NumberBeyond32BitsIsAnOverflowForTheCaller) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_LOCAL_MACHINE, Key));
    EXPECT_THROW(modRegistry::SetValueUnderKey(HKEY_LOCAL_MACHINE, Key, QStringLiteral("COM port"),
                                               QVariant(3e9)),
                 basic::OverflowError);
    // The value must not be there in a cut-off form either.
    EXPECT_FALSE(modRegistry::ValueExists(HKEY_LOCAL_MACHINE, Key, QStringLiteral("COM port")));
}

// The key exists and just the value is missing, so the box speaks of reading the value and not of
// opening the key. Code 2 is the Windows code for "file not found".
TEST_F(SettingsStore, MissingValueIsCode2) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_CURRENT_USER, Key));
    dialogs.answer(ui::vbOK,
                   QStringLiteral("Failure in modRegistry:QueryValueUnderKey; no value returned."));
    QVariant value = QStringLiteral("unchanged");
    EXPECT_FALSE(modRegistry::QueryValueUnderKey(HKEY_CURRENT_USER, Key,
                                                 QStringLiteral("Old Workbook"), value));
    EXPECT_EQ(dialogs.boxes().at(0).prompt,
              "Error code: 2, while reading Value: Old Workbook under key: "
              "Software\\Aldera Instruments\\NIVALO, under predefined key #: "
              "-2147483647");
    // A failed read leaves the caller's variable alone, so a default put there beforehand
    // survives.
    EXPECT_EQ(value, QStringLiteral("unchanged"));
}

// Neither writing nor reading creates a missing key; CreateKey has to come first. Both fail while
// opening it, with code 2 and a title that says no value was written or returned.
TEST_F(SettingsStore, MissingKeyFailsAtOpening) {
    ScriptedDialogs dialogs;
    dialogs.answer(
        ui::vbOK, QStringLiteral("Failure in modRegistry:SetValueUnderKey; no value written."),
        QStringLiteral("Error code: 2, while opening key: Software\\Aldera Instruments\\NIVALO, "
                       "under predefined key #: -2147483646"));
    dialogs.answer(
        ui::vbOK, QStringLiteral("Failure in modRegistry:QueryValueUnderKey; no value returned."),
        QStringLiteral("Error code: 2, while opening key: Software\\Aldera Instruments\\NIVALO, "
                       "under predefined key #: -2147483646"));
    // The title here ends in "no value written", unlike the one shown when the key opens but the
    // writing fails.
    EXPECT_FALSE(
        modRegistry::SetValueUnderKey(HKEY_LOCAL_MACHINE, Key, QStringLiteral("COM port"), 1));
    QVariant value;
    EXPECT_FALSE(modRegistry::QueryValueUnderKey(HKEY_LOCAL_MACHINE, Key,
                                                 QStringLiteral("COM port"), value));
    // ValueExists() answers false for a missing key without a box, so it can be asked beforehand.
    EXPECT_FALSE(modRegistry::ValueExists(HKEY_LOCAL_MACHINE, Key, QStringLiteral("COM port")));
    // The failed write has left no file behind.
    EXPECT_FALSE(QFile::exists(machineFile()));
}

// A settings file written by hand may hold other registry types, which the
// program does not read.
TEST_F(SettingsStore, HandWrittenFileWithOtherTypes) {
    // Covers what a hand-written file may contain: CR LF line ends, a hex value continued after a
    // backslash, capital hex digits, and "@" for the key's default value.
    write(userFile(), "; written by hand\r\n"
                      "[Software\\Aldera Instruments\\NIVALO]\r\n"
                      "\"Old Workbook\"=\"/srv/assays/Glow.xls\"\r\n"
                      "\"Final Test Results Path\"=hex(2):25,48,4f,4d,45,25,00\r\n"
                      "\"Binary\"=hex:01,02,\\\r\n"
                      "  03\r\n"
                      "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                      "@=dword:0000002A\r\n");
    ScriptedDialogs dialogs;
    QVariant value;
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(HKEY_CURRENT_USER, Key,
                                                QStringLiteral("Old Workbook"), value));
    EXPECT_EQ(value, QStringLiteral("/srv/assays/Glow.xls"));
    // An empty name stands for the default value, the "@" line; 0000002A is 42.
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(HKEY_CURRENT_USER, Key, QString(), value));
    EXPECT_EQ(value, QVariant(42));

    // Expandable text, binary and 64-bit values are in the file, yet ValueExists() denies them and
    // reading gives code -1, the same code as for a type that cannot be written.
    for (const char* name : {"Final Test Results Path", "Binary", "Big"}) {
        EXPECT_FALSE(modRegistry::ValueExists(HKEY_CURRENT_USER, Key, QString::fromLatin1(name)));
        dialogs.answer(
            ui::vbOK,
            QStringLiteral("Failure in modRegistry:QueryValueUnderKey; no value returned."),
            QStringLiteral("Error code: -1, while reading Value: ") + QString::fromLatin1(name));
        // Set again in each round, so the check below speaks for this name and not for an earlier
        // one.
        value = QStringLiteral("unchanged");
        EXPECT_FALSE(modRegistry::QueryValueUnderKey(HKEY_CURRENT_USER, Key,
                                                     QString::fromLatin1(name), value));
        EXPECT_EQ(value, QStringLiteral("unchanged"));
    }

    // Writing keeps what the program does not read.
    ASSERT_TRUE(modRegistry::SetValueUnderKey(HKEY_CURRENT_USER, Key,
                                              QStringLiteral("Old Workbook"),
                                              QStringLiteral("/srv/assays/Flash.xls")));
    // The file is written anew in the store's own form: LF line ends, the continued binary value
    // on one line, and small hex digits. The data and types of the unread values stay the same.
    const QByteArray after = contents(userFile());
    EXPECT_TRUE(after.contains("\"Final Test Results Path\"=hex(2):25,48,4f,4d,45,25,00\n"));
    EXPECT_TRUE(after.contains("\"Binary\"=hex:01,02,03\n"));
    EXPECT_TRUE(after.contains("\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"));
    EXPECT_TRUE(after.contains("@=dword:0000002a\n"));
    EXPECT_TRUE(after.contains("\"Old Workbook\"=\"/srv/assays/Flash.xls\"\n"));
}

// "word:1" is no known form of a value, so the file as a whole counts as unreadable. Writing it
// anew would lose whatever could not be understood, so the store refuses and leaves the bytes as
// they are.
TEST_F(SettingsStore, UnreadableFileIsNeverOverwritten) {
    const QByteArray damaged = "[Software\\Aldera Instruments\\NIVALO]\n\"COM port\"=word:1\n";
    write(machineFile(), damaged);
    ScriptedDialogs dialogs;
    // With an unreadable file the question is answered with false, not with a box.
    EXPECT_FALSE(modRegistry::KeyExists(HKEY_LOCAL_MACHINE, Key));
    // 1015 is the Windows code for a damaged registry.
    dialogs.answer(
        ui::vbOK, QStringLiteral("Failure in modRegistry:CreateKey"),
        QStringLiteral("Error code: 1015, creating key: Software\\Aldera Instruments\\NIVALO, "
                       "under predefined key #: -2147483646"));
    EXPECT_FALSE(modRegistry::CreateKey(HKEY_LOCAL_MACHINE, Key));
    EXPECT_EQ(contents(machineFile()), damaged);
}

TEST_F(SettingsStore, FileThatCannotBeWrittenIsAccessDenied) {
    // A plain file stands where the settings file's folder should be.
    write(dir.filePath(QStringLiteral("blocked")), "x");
    // Replaces the file set by SetUp(). No folder named "blocked" can be made while a file has
    // that name, so saving must fail.
    registry::SetSettingsFile(HKEY_LOCAL_MACHINE,
                              dir.filePath(QStringLiteral("blocked/Registry.reg")));
    ScriptedDialogs dialogs;
    // Code 5 is the Windows code for "access denied"; it reaches the user when the key is created
    // and not at some later write.
    dialogs.answer(
        ui::vbOK, QStringLiteral("Failure in modRegistry:CreateKey"),
        QStringLiteral("Error code: 5, creating key: Software\\Aldera Instruments\\NIVALO, "
                       "under predefined key #: -2147483646"));
    EXPECT_FALSE(modRegistry::CreateKey(HKEY_LOCAL_MACHINE, Key));
}

// Uses the Ex functions directly with an open key. They hand these errors back as codes, and the
// functions that take a key's name are the ones that turn a code into a box.
TEST_F(SettingsStore, KeyOpenedForReadingCannotBeWritten) {
    ScriptedDialogs dialogs;
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_CURRENT_USER, Key));
    registry::RegistryKey key;
    // Opened with the right to read and nothing else.
    ASSERT_EQ(registry::OpenKey(HKEY_CURRENT_USER, Key, registry::KEY_QUERY_VALUE, key), 0);
    EXPECT_EQ(modRegistry::SetValueEx(key, QStringLiteral("Old Workbook"), QStringLiteral("x")),
              registry::ERROR_ACCESS_DENIED);
    registry::CloseKey(key);
    // After CloseKey() the same call gives another code: that the key is closed is noticed before
    // its missing right to write.
    EXPECT_EQ(modRegistry::SetValueEx(key, QStringLiteral("Old Workbook"), QStringLiteral("x")),
              registry::ERROR_INVALID_HANDLE);
    QVariant value;
    // Reading through the closed key fails in the same way, although reading was allowed while it
    // was open.
    EXPECT_EQ(modRegistry::QueryValueEx(key, QStringLiteral("Old Workbook"), value),
              registry::ERROR_INVALID_HANDLE);
}

// Just the backslash separates keys. A slash or percent sign is an ordinary character in a key's
// name, and in a value's name so is the backslash.
TEST_F(SettingsStore, NamesWithSeparatorsStayWhole) {
    ScriptedDialogs dialogs;
    const QString key = QStringLiteral("Software\\A/B %25\\C");
    ASSERT_TRUE(modRegistry::CreateKey(HKEY_CURRENT_USER, key));
    ASSERT_TRUE(
        modRegistry::SetValueUnderKey(HKEY_CURRENT_USER, key, QStringLiteral("x/y\\z%"), 7));
    // Had the slash split the name, the key "Software\A" would now exist.
    EXPECT_FALSE(modRegistry::KeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\A")));
    QVariant value;
    ASSERT_TRUE(
        modRegistry::QueryValueUnderKey(HKEY_CURRENT_USER, key, QStringLiteral("x/y\\z%"), value));
    EXPECT_EQ(value, QVariant(7));
    // Backslashes stand single in the section line but are doubled in the quoted value name. "%25"
    // is not decoded to "%".
    EXPECT_TRUE(
        contents(userFile()).contains("[Software\\A/B %25\\C]\n\"x/y\\\\z%\"=dword:00000007\n"));
}

TEST_F(SettingsStore, DefaultFiles) {
    // Takes back the files set by SetUp(), since this test is about what is used when none is set.
    registry::SetSettingsFile(HKEY_LOCAL_MACHINE, {});
    registry::SetSettingsFile(HKEY_CURRENT_USER, {});
    // The variable may be set where the tests run, so it is kept and put back at the end.
    const QByteArray saved = qgetenv("CORVIDA_MACHINE_SETTINGS");
    qunsetenv("CORVIDA_MACHINE_SETTINGS");
    EXPECT_EQ(registry::SettingsFile(HKEY_LOCAL_MACHINE), "/etc/xdg/Corvida/Registry.reg");
    // The path follows the variable at once: the same question had the default as its answer
    // before, so the first answer is not remembered.
    qputenv("CORVIDA_MACHINE_SETTINGS", "/opt/site/Registry.reg");
    EXPECT_EQ(registry::SettingsFile(HKEY_LOCAL_MACHINE), "/opt/site/Registry.reg");
    // A null array means that the variable was not set, as opposed to set but empty; then it is
    // removed again.
    if (saved.isNull())
        qunsetenv("CORVIDA_MACHINE_SETTINGS");
    else
        qputenv("CORVIDA_MACHINE_SETTINGS", saved);
    // Just the end of the path is checked, because the folder before it depends on the user and
    // the environment.
    EXPECT_TRUE(registry::SettingsFile(HKEY_CURRENT_USER).endsWith("/Corvida/Registry.reg"));
    EXPECT_NE(registry::SettingsFile(HKEY_CURRENT_USER),
              registry::SettingsFile(HKEY_LOCAL_MACHINE));
}

} // namespace
