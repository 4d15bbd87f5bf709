// A protocol workbook on a medium that takes no writing (a write-protected
// disk, a full one), opened as the start dialog opens it: it loads, runs and
// shows its results; its own file is never written, and saving it at Close
// asks for a new name. The media are small file systems of their own
// (skipped where mounting is not allowed).
#include "RunFixture.h"
#include "core/RegistryStore.h"
#include "core/frmMain.h"
#include "core/modRegistry.h"
#include "support/SmallFileSystem.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

namespace {

using testsupport::ScriptedDialogs;

QByteArray digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class ReadOnlyProtocolTest : public runtest::RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(saved.isValid());
        // The operator's own settings: the folder used last is where Save
        // As begins.
        userSettings = registry::SettingsFile(modRegistry::HKEY_CURRENT_USER);
        registry::SetSettingsFile(modRegistry::HKEY_CURRENT_USER,
                                  saved.filePath(QStringLiteral("User.reg")));
    }
    void TearDown() override {
        RunFixture::TearDown();
        registry::SetSettingsFile(modRegistry::HKEY_CURRENT_USER, userSettings);
    }

    // Opens the protocol as the start dialog does and loads it.
    void openAsTheStartDialogDoes(const QString& path) {
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        workbook = modExcel::OpenWorkbook(path, modExcel::OpenPlain, QString(), true);
        modExcel::ProtocolWorkbook = workbook;
        workbook.Activate();
        frmNewOptions::Instance().SetTag(QStringLiteral("New workbook"));
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        ASSERT_TRUE(frmNewOptions::Instance().LoadOptionsFromWorkbook());
        selectOnly({0, 1, 2 * 12 + 11});
    }

    QTemporaryDir saved;
    QString userSettings;
};

TEST_F(ReadOnlyProtocolTest, AProtocolOnAMediumThatTakesNoWritingRunsAndIsSavedUnderANewName) {
    struct Medium {
        const char* name;
        bool readOnly; // else full
    };
    for (const Medium medium : {Medium{"write-protected", true}, Medium{"full", false}}) {
        SCOPED_TRACE(medium.name);
        testsupport::SmallFileSystem disk;
        if (!disk.mounted())
            GTEST_SKIP() << "no file system of its own can be mounted here: "
                         << disk.whyNot().toStdString();
        const QString path = disk.filePath(QStringLiteral("Protocol.xls"));
        ASSERT_TRUE(
            QFile::copy(runtest::FixtureDir + QStringLiteral("/LegalOneInjection.xls"), path));
        ASSERT_TRUE(medium.readOnly ? disk.makeReadOnly() : disk.fill());
        const QByteArray before = digest(path);
        ASSERT_FALSE(before.isEmpty());

        openAsTheStartDialogDoes(path);
        if (HasFatalFailure())
            return;
        const QString first = frmNewOptions::Instance().lblNextPreInjectionData1->text();
        ASSERT_FALSE(first.isEmpty());
        run();
        EXPECT_FALSE(window->RunEndedAbnormally);
        // A01's value is in its cell, and unsaved.
        const QVariant a01 = testsupport::Office().Range(first).Value();
        EXPECT_TRUE(a01.typeId() == QMetaType::Double || a01.typeId() == QMetaType::Int)
            << a01.toString().toStdString();
        EXPECT_GT(a01.toDouble(), 0.0);
        EXPECT_FALSE(workbook.Saved());
        // In place, nothing can be saved.
        EXPECT_THROW(workbook.Save(), excel::ExcelError);
        EXPECT_EQ(digest(path), before);

        // Close: Yes to saving asks for a new name, where it goes.
        const QString elsewhere =
            saved.filePath(QStringLiteral("Results-%1.xls").arg(QLatin1String(medium.name)));
        modRegistry::CreateKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath);
        modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER, modXlate::RegistryKeyPath,
                                      QStringLiteral("Old Workbook"),
                                      saved.filePath(QStringLiteral("Last.xls")));
        workbook.Activate();
        {
            ScriptedDialogs dialogs;
            dialogs.answer(ui::vbYes, {}, QStringLiteral("save the changes"));
            dialogs.answerFileDialog(elsewhere);
            EXPECT_TRUE(MainWindow().CloseProtocolWorkbook());
            EXPECT_EQ(dialogs.saveFileRequests().size(), 1u);
        }
        EXPECT_FALSE(workbook.IsOpen());
        EXPECT_TRUE(QFile::exists(elsewhere));
        EXPECT_EQ(digest(path), before);
        workbook = {};
    }
}

} // namespace
