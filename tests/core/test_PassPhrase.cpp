// Pass phrases kept as salted slow hashes: the key derivation against known
// answers, the stored forms read (the slow one and the older salted SHA-256),
// damaged values, and phrases that never stand in the clear.
#include "CoreFixtures.h"
#include "core/PassPhrase.h"
#include "core/RegistryStore.h"
#include "core/modLog.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"
#include "support/ScriptedDialogs.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The key is created in the test's own settings file and never in the machine's registry.
const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
const QString ValueName = QStringLiteral("Test pass phrase");

// Known answers of PBKDF2-HMAC-SHA-256 (32-byte keys).
TEST(PassPhraseKey, DerivesTheKnownAnswers) {
    // Passwords and salts are byte arrays because the derivation works on bytes. The expected key
    // is 64 lower-case hex digits for 32 bytes, the form toHex gives.
    struct Case {
        QByteArray password;
        QByteArray salt;
        int iterations;
        const char* key;
    };
    // One iteration is a single HMAC, and the second adds the first XOR of the chain, so an error
    // in the loop shows between these two. The 4096 cases cover a long run and a salt longer than
    // the hash.
    const Case cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
        // A password longer than the hash's block is hashed first.
        {QByteArray(100, 'K'), "salt", 3,
         "8520d4fe91e588fcf0991efb128b6b085b83714edb235ea32155da699bfc8bc7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PassPhrase::DeriveKey(c.password, c.salt, c.iterations).toHex(),
                  QByteArray(c.key))
            << c.password.constData() << " " << c.iterations;
}

// The machine's registry and the event log in folders of the test's own.
class PassPhraseTest : public coretest::DataFolderTest {
protected:
    // The order matters. The registry is redirected and the key path set before CreateKey, so that
    // the key is made in the temporary file. The log comes last and lies in the folders prepared
    // by the base class.
    void SetUp() override {
        DataFolderTest::SetUp();
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE,
                                  settings.filePath(QStringLiteral("Machine.reg")));
        previousKeyPath = modXlate::RegistryKeyPath;
        // PassPhrase::Store is given only a value name and takes the key from this global. It is
        // therefore saved first and put back in TearDown for the tests that follow.
        modXlate::RegistryKeyPath = KeyPath;
        ASSERT_TRUE(modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, KeyPath));
        ASSERT_TRUE(modLog::Initialize(coretest::Company, coretest::Product));
    }
    void TearDown() override {
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, {});
        modXlate::RegistryKeyPath = previousKeyPath;
        DataFolderTest::TearDown();
    }
    // Writes the text as it is, past PassPhrase::Store, so that a test can plant older or damaged
    // forms which Store would not produce.
    void storeValue(const QString& value) {
        ASSERT_TRUE(
            modRegistry::SetValueUnderKey(registry::HKEY_LOCAL_MACHINE, KeyPath, ValueName, value));
    }
    // Reads the raw settings file, so a test sees what is really on disk. A file that cannot be
    // opened gives an empty text, so a check that something is absent needs one beside it that
    // something is present.
    QString settingsText() const {
        QFile file(settings.filePath(QStringLiteral("Machine.reg")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString logText() const {
        return QString::fromUtf8(contents(eventLogs(QStringLiteral("Corvida.txt"))));
    }

    // NEBULA, 1000 iterations.
    const PassPhrase::Setting setting{
        ValueName,
        QStringLiteral("pbkdf2-sha256:1000:3ad90b6286bf2dff047642e19e0b2771:"
                       "84e3cbaa6dab268e0e7ad5e3d703031f5133fa9de747d20834c96f920a9fb225")};
    QTemporaryDir settings;
    QString previousKeyPath;
    testsupport::ScriptedDialogs dialogs;
};

// Nothing is stored, so Matches falls back to the shipped form in the setting. A missing value is
// a normal state and leaves no error in the log, unlike a damaged one.
TEST_F(PassPhraseTest, WithoutAValueTheShippedFormHoldsInAnyCase) {
    EXPECT_TRUE(PassPhrase::Matches(setting, QStringLiteral("NEBULA")));
    EXPECT_TRUE(PassPhrase::Matches(setting, QStringLiteral("nebula")));
    EXPECT_TRUE(PassPhrase::Matches(setting, QStringLiteral("NeBuLa")));
    EXPECT_FALSE(PassPhrase::Matches(setting, QStringLiteral("NEBUL")));
    EXPECT_FALSE(PassPhrase::Matches(setting, QString()));
    EXPECT_FALSE(logText().contains(QStringLiteral("ERROR")));
}

TEST_F(PassPhraseTest, AStoredPhraseReplacesTheShippedOneAsASlowSaltedHash) {
    // The lowest allowed count keeps the test quick. It is 1000, as the stored text checked below
    // shows.
    ASSERT_TRUE(
        PassPhrase::Store(ValueName, QStringLiteral("Quasar 9"), PassPhrase::MinimumIterations));
    EXPECT_TRUE(PassPhrase::Matches(setting, QStringLiteral("QUASAR 9")));
    EXPECT_TRUE(PassPhrase::Matches(setting, QStringLiteral("quasar 9")));
    // A stored phrase takes the place of the shipped one. The two are not accepted side by side.
    EXPECT_FALSE(PassPhrase::Matches(setting, QStringLiteral("NEBULA")));
    const QString text = settingsText();
    // Searched without regard to case, because the phrase is matched in any case and might be
    // written in another one than it was typed in.
    EXPECT_FALSE(text.contains(QStringLiteral("QUASAR"), Qt::CaseInsensitive))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"Test pass phrase\"=\"pbkdf2-sha256:1000:")))
        << text.toStdString();
    // Two stores of one phrase share nothing: each has its own salt.
    const QString first =
        PassPhrase::NewStoredForm(QStringLiteral("Quasar 9"), PassPhrase::MinimumIterations);
    const QString second =
        PassPhrase::NewStoredForm(QStringLiteral("Quasar 9"), PassPhrase::MinimumIterations);
    EXPECT_NE(first, second);
    // The stored form is scheme:iterations:salt:key, so field 1 is the count. Without a count
    // given, the default is used.
    EXPECT_EQ(PassPhrase::NewStoredForm(QStringLiteral("x")).section(u':', 1, 1).toInt(),
              PassPhrase::DefaultIterations);
}

TEST_F(PassPhraseTest, StoringRefusesIterationCountsOutOfBounds) {
    // Just outside each bound: with a minimum of 1000 this asks for 999. Storing such a count
    // would create a value that Matches later refuses as damaged.
    EXPECT_FALSE(
        PassPhrase::Store(ValueName, QStringLiteral("Quasar"), PassPhrase::MinimumIterations - 1));
    EXPECT_FALSE(
        PassPhrase::Store(ValueName, QStringLiteral("Quasar"), PassPhrase::MaximumIterations + 1));
    // A refused call must leave no value behind, or the shipped phrase would stop working.
    EXPECT_FALSE(modRegistry::ValueExists(registry::HKEY_LOCAL_MACHINE, KeyPath, ValueName));
}

TEST_F(PassPhraseTest, TheOlderSaltedSha256FormIsStillRead) {
    // SHA-256 of "00112233" followed by "Z408".
    storeValue(QStringLiteral(
        "sha256:00112233:42345f8a2b95fc0b2f5fb41c3e4a878145138a07e145a1352992a715defe27bc"));
    // The hash was made from Z408, so the lower-case entry can match only if it is raised to upper
    // case before hashing.
    EXPECT_TRUE(PassPhrase::Matches(setting, QStringLiteral("z408")));
    // The older form also replaces the shipped phrase, and reading it is not logged as an error.
    EXPECT_FALSE(PassPhrase::Matches(setting, QStringLiteral("NEBULA")));
    EXPECT_FALSE(logText().contains(QStringLiteral("ERROR")));
}

TEST_F(PassPhraseTest, ADamagedValueAcceptsNothingAndIsLogged) {
    // Key and salt are those of the shipped setting, so some of these values would accept NEBULA
    // if they were read loosely. For example, 01000 taken as a number is 1000, and the upper-case
    // key stands for the same bytes.
    const QString key =
        QStringLiteral("84e3cbaa6dab268e0e7ad5e3d703031f5133fa9de747d20834c96f920a9fb225");
    const QString salt = QStringLiteral("3ad90b6286bf2dff047642e19e0b2771");
    const QStringList damaged = {
        QStringLiteral("NEBULA"),                                      // the phrase in the clear
        QString(),                                                     // empty
        QStringLiteral("pbkdf2-sha256:999:") + salt + u':' + key,      // too few iterations
        QStringLiteral("pbkdf2-sha256:99999999:") + salt + u':' + key, // too many: a hang
        QStringLiteral("pbkdf2-sha256:01000:") + salt + u':' + key,    // not a plain number
        QStringLiteral("pbkdf2-sha256:1000:") + salt + u':' + key.left(63), // short key
        QStringLiteral("pbkdf2-sha256:1000:") + salt + u':' + key.toUpper(),
        QStringLiteral("pbkdf2-sha256:1000:xyz:") + key,
        QStringLiteral("pbkdf2-sha256:1000:") + salt + u':' + key + QStringLiteral(":0"),
        QStringLiteral("sha256:00112233:42345f8a"),
        QStringLiteral(
            "md5:00112233:42345f8a2b95fc0b2f5fb41c3e4a878145138a07e145a1352992a715defe27bc"),
    };
    // Each value overwrites the one before. None may fall back to the shipped phrase, not even the
    // empty value: it exists, so it counts as damaged and not as missing.
    for (const QString& value : damaged) {
        storeValue(value);
        EXPECT_FALSE(PassPhrase::Matches(setting, QStringLiteral("NEBULA"))) << value.toStdString();
        // Entering the stored text itself must not work either. This matters most for the phrase
        // in the clear and for the empty value.
        EXPECT_FALSE(PassPhrase::Matches(setting, value)) << value.toStdString();
    }
    // Every call logs its own error: 11 values with two calls each make 22 entries. The exact
    // count also rules out errors from elsewhere.
    EXPECT_EQ(logText().count(QStringLiteral("ERROR")), 2 * damaged.size());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("The setting \"Test pass phrase\" is not a salted hash")));
}

// No shipped pass phrase stands in the clear in the program's sources, the
// files the program folder ships or the program itself.
TEST(PassPhraseSources, NoShippedPhraseStandsInTheClear) {
    // Kept in upper case because the file contents are raised to upper case before the search. The
    // tests folder is not among the roots, since this list would be found there.
    const QList<QByteArray> phrases = {"PARSEC", "QUARTZFERN", "Z408"};
    const QStringList roots = {
        QStringLiteral(CORVIDA_SOURCE_DIR "/HostComputerSoftware"),
        QStringLiteral(CORVIDA_SOURCE_DIR "/data"), QStringLiteral(CORVIDA_SOURCE_DIR "/tools"),
        QStringLiteral(CORVIDA_SOURCE_DIR "/platform"), QStringLiteral(CORVIDA_PROGRAM_DIR)};
    int files = 0;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // An unreadable file stops the test. Skipping it would leave a file unsearched without
            // notice.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QByteArray bytes = file.readAll().toUpper();
            ++files;
            for (const QByteArray& phrase : phrases)
                EXPECT_FALSE(bytes.contains(phrase))
                    << phrase.constData() << " in " << file.fileName().toStdString();
        }
    }
    // A wrong root yields no files and so no failures. The count and the check for the program
    // itself make sure that something was searched.
    EXPECT_GT(files, 20);
    EXPECT_TRUE(QFile::exists(QStringLiteral(CORVIDA_PROGRAM_DIR "/Corvida")));
}

} // namespace
