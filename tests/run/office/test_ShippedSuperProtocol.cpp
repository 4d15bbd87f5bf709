// The super-protocol the program ships, tried as an operator would: chosen
// in the start dialog from the advanced templates and started on the
// simulator, also after Save Protocol as into another folder, and with a
// member file missing. Every status line the runs write reads as sentences.
#include "ProtocolFixture.h"
#include "Sentences.h"
#include "core/RegistryStore.h"
#include "core/modShell.h"
#include "excel/Application.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Workbook.h"
#include "excel/Worksheet.h"
#include "protocols/frmOpenWorkbook.h"
#include "support/ProgramBooks.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QTimer>
#include <map>

namespace {

using runtest::Text;
using testsupport::ScriptedDialogs;

const QString ProgramDir = QStringLiteral(CORVIDA_PROGRAM_DIR);
const QString Shipped = ProgramDir + QStringLiteral("/Templates/Advanced/GlowAndFlashAssays.xlt");
const QStringList Members = {QStringLiteral("GlowAssay.xlt"), QStringLiteral("FlashAssay.xlt")};

class ShippedSuperProtocolTest : public runtest::PreparationTest {
protected:
    void SetUp() override {
        PreparationTest::SetUp();
        workbook.Close(false);
        workbook = excel::Workbook();
        frmNewOptions::Unload();
        frmOpenWorkbook::Unload();
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER,
                                  copies.filePath(QStringLiteral("user.reg")));
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, copies.path());
        previousAppPath = basic::AppPath();
        basic::SetAppPath(ProgramDir);
        useRealProtocolWindows();
        // Every text written into the status line, as it is written.
        QAbstractItemModel* lines = window->lstStatusLine->model();
        const auto record = [this, lines](const QModelIndex& from, const QModelIndex& to) {
            for (int row = from.row(); row <= to.row(); ++row) {
                const QString text = lines->index(row, 0).data().toString();
                if (!text.trimmed().isEmpty() && (written.isEmpty() || written.back() != text))
                    written << text;
            }
        };
        QObject::connect(lines, &QAbstractItemModel::dataChanged, window, record);
        QObject::connect(lines, &QAbstractItemModel::rowsInserted, window,
                         [lines, record](const QModelIndex&, int first, int last) {
                             record(lines->index(first, 0), lines->index(last, 0));
                         });
    }
    void TearDown() override {
        testsupport::CloseAllButProgramBooks(testsupport::Office());
        workbook = excel::Workbook();
        modExcel::ProtocolWorkbook = excel::Workbook();
        frmOpenWorkbook::Unload();
        basic::SetAppPath(previousAppPath);
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        PreparationTest::TearDown();
    }

    // Start dialog > Advanced Protocols, the template chosen in its file
    // dialog.
    void choose(const QString& path) {
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(path);
        frmOpenWorkbook::Instance().cmdAdvancedProtocols_Click();
        for (const ui::MessageBoxRequest& box : dialogs.boxes())
            ADD_FAILURE() << box.title.toStdString() << ": " << box.prompt.toStdString();
        workbook = modExcel::ProtocolWorkbook;
        ASSERT_FALSE(workbook.IsNothing());
    }

    void start() {
        simulator.clearLogs();
        written.clear();
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        window->cmdStartCancel->click();
        for (const ui::MessageBoxRequest& box : dialogs.boxes())
            ADD_FAILURE() << box.title.toStdString() << ": " << box.prompt.toStdString();
    }

    // Each name with its definition; the data pointers, which the runs move
    // on, by name only.
    std::map<QString, QString> names() const {
        std::map<QString, QString> result;
        const excel::Names all = workbook.Names();
        for (long i = 1; i <= all.Count(); ++i) {
            const QString name = all.Item(i).GetName();
            result[name] =
                name.startsWith(QLatin1String("Next")) ? QString() : all.Item(i).RefersTo();
        }
        return result;
    }

    QVariant cell(const char* address) const {
        return workbook.Worksheets()
            .Item(QStringLiteral("Results"))
            .Range(QLatin1String(address))
            .Value();
    }

    // Both members ran, their results one below the other on the data sheet
    // with the blank rows between them, and the workbook holds its own names
    // again.
    void expectBothMembersRanOneBelowTheOther(const std::map<QString, QString>& before) {
        EXPECT_EQ(protocolsRun, 2);
        ASSERT_EQ(simulator.runs().size(), 2u) << LogText().toStdString();
        for (const QString& member : Members)
            EXPECT_TRUE(written.contains(Text("sStartingTheProtocol") + u' ' + member))
                << written.join(u'|').toStdString();
        // The glow assay's block from row 4, one blank row after its run and
        // two after the member; the flash assay's block from row 15.
        QStringList column; // shown when a block is not where it should be
        for (int row = 1; row <= 30; ++row)
            column << cell(QStringLiteral("D%1").arg(row).toLatin1().constData()).toString();
        for (const char* filled : {"D4", "O11", "D15", "O22"}) {
            bool number = false;
            cell(filled).toString().toDouble(&number);
            EXPECT_TRUE(number) << filled << " in column D: " << column.join(u'|').toStdString();
        }
        for (const char* blank : {"D12", "D13", "D14", "D23"})
            EXPECT_TRUE(cell(blank).toString().isEmpty()) << blank;
        for (const char* pointer :
             {"NextPreInjectionData1", "NextPostInjection1Data1", "NextPostInjection2Data1"})
            EXPECT_EQ(workbook.Names().Item(QLatin1String(pointer)).RefersTo(),
                      QStringLiteral("=Results!$D$26"))
                << pointer;

        // Its own names again, and the injector choice it lacked.
        std::map<QString, QString> after = names();
        EXPECT_EQ(after.erase(QStringLiteral("ChoiceOfSingleInjector")), 1u);
        EXPECT_EQ(after, before);
        EXPECT_EQ(modExcel::ReadNamedVariable(QStringLiteral("ChoiceOfSingleInjector")).toInt(), 1);
        // The names the workbook had when the members began, listed at
        // OriginalNames: its own, without the run-shape names taken out.
        const excel::Range list =
            workbook.Names().Item(QStringLiteral("OriginalNames")).RefersToRange();
        QStringList listed;
        for (long row = 0;; ++row) {
            const QString name = list.Offset(row, 0).Value().toString();
            if (name.isEmpty())
                break;
            listed << name;
        }
        EXPECT_TRUE(listed.contains(QStringLiteral("SubProtocol2")));
        EXPECT_TRUE(listed.contains(QStringLiteral("NextPostInjection1Data1")));
        EXPECT_FALSE(listed.contains(QStringLiteral("VolumeOfReagent1Injection")));
        EXPECT_EQ(listed.size(), static_cast<qsizetype>(before.size()) - 5);

        EXPECT_TRUE(testsupport::Office().Interactive());
        EXPECT_EQ(window->cmdStartCancel->text(), Text("sStart"));
        EXPECT_TRUE(window->cmdStartCancel->isEnabled());

        for (const QString& line : written) {
            SCOPED_TRACE(line.toStdString());
            runtest::SentenceRules rules{Members, false, true};
            rules.endsWithValue = std::any_of(Members.begin(), Members.end(),
                                              [&](const QString& m) { return line.endsWith(m); });
            EXPECT_EQ(runtest::SentenceFault(line, rules), QString());
        }
    }

    QStringList written;
    QString previousAppPath;
};

TEST_F(ShippedSuperProtocolTest, FromTheStartDialogBothMembersRunOneBelowTheOther) {
    choose(Shipped);
    EXPECT_TRUE(workbook.Path().isEmpty()) << "a new workbook made from the template";
    EXPECT_TRUE(frmNewOptions::Instance().lblSuperProtocolNoSuchFile->isHidden());
    ASSERT_TRUE(window->cmdStartCancel->isEnabled());
    const std::map<QString, QString> before = names();
    EXPECT_EQ(before.count(QStringLiteral("ChoiceOfSingleInjector")), 0u);
    start();
    expectBothMembersRanOneBelowTheOther(before);
}

TEST_F(ShippedSuperProtocolTest, SavedIntoAnotherFolderBothMembersStillRun) {
    choose(Shipped);
    const QString elsewhere = copies.filePath(QStringLiteral("Elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString saved = elsewhere + QStringLiteral("/GlowAndFlash.xls");
    {
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(saved);
        frmNewOptions::Instance().SaveProtocolAs();
        for (const ui::MessageBoxRequest& box : dialogs.boxes())
            ADD_FAILURE() << box.title.toStdString() << ": " << box.prompt.toStdString();
    }
    ASSERT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(modExcel::WorkbookPath, saved);
    // The members now name the shipped assays by their full paths.
    const QString member =
        modExcel::DefaultText(modExcel::ReadNamedVariable(QStringLiteral("SubProtocol1")));
    EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(member)),
              QDir::cleanPath(ProgramDir + QStringLiteral("/Templates/Quenby/GlowAssay.xlt")));
    ASSERT_TRUE(window->cmdStartCancel->isEnabled());
    const std::map<QString, QString> before = names();
    EXPECT_EQ(before.count(QStringLiteral("ChoiceOfSingleInjector")), 0u);
    start();
    expectBothMembersRanOneBelowTheOther(before);
}

TEST_F(ShippedSuperProtocolTest, AMissingMemberIsMarkedAtLoadAndStartStaysDisabled) {
    // The shipped templates in a folder of the test's own, one member gone.
    const QString root = copies.filePath(QStringLiteral("Program/Templates"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Advanced")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Quenby")));
    const QString copy = root + QStringLiteral("/Advanced/GlowAndFlashAssays.xlt");
    ASSERT_TRUE(QFile::copy(Shipped, copy));
    ASSERT_TRUE(QFile::copy(ProgramDir + QStringLiteral("/Templates/Quenby/GlowAssay.xlt"),
                            root + QStringLiteral("/Quenby/GlowAssay.xlt")));
    // The editor shows what it found; the operator looks and cancels.
    bool marked = false, flashSelected = false, glowSelected = true, startEnabled = true;
    int shown = 0;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible())
            frmOpenWorkbook::Instance().cmdCancel->click();
        frmNewOptions& editor = frmNewOptions::Instance();
        if (!editor.isVisible())
            return;
        ++shown;
        marked = !editor.lblSuperProtocolNoSuchFile->isHidden();
        if (editor.lstSuperProtocol->count() == 2) {
            glowSelected = editor.lstSuperProtocol->item(0)->isSelected();
            flashSelected = editor.lstSuperProtocol->item(1)->isSelected();
        }
        startEnabled = window->cmdStartCancel->isEnabled();
        editor.cmdCancel_Click();
    });
    watcher.start();
    {
        ScriptedDialogs dialogs;
        dialogs.answerFileDialog(copy);
        dialogs.answerAnyWithDefault();
        frmOpenWorkbook::Instance().cmdAdvancedProtocols_Click();
    }
    watcher.stop();
    workbook = modExcel::ProtocolWorkbook;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(marked);
    EXPECT_FALSE(glowSelected);
    EXPECT_TRUE(flashSelected) << "the missing flash assay";
    EXPECT_FALSE(startEnabled);
    EXPECT_FALSE(window->cmdStartCancel->isEnabled());
    EXPECT_TRUE(simulator.runs().empty());
}

} // namespace
