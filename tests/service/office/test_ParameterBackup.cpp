// Save, Restore and RestoreAny in a real office against the simulated
// instrument on a pseudo-terminal.

#include "ServiceFixtures.h"
#include "core/modExcel.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Worksheet.h"
#include "runtime/Basic.h"
#include "support/OfficeFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <bit>
#include <cstring>

namespace servicetest {
namespace {

using ui::vbOK;

// Restore raises this title when the workbook's content no longer agrees with the number stored
// under its name Check. RestoreAny goes on without that agreement, so the tests expect this box
// after Restore alone.
const QString CheckTitle =
    QStringLiteral("Redundancy check mismatch indicates this workbook has changed since its SAVE");
// The text ends in # because the parameter's number follows it: a bad type in row 4 gives this
// title plus "4". ValueTitle is completed the same way.
const QString TypeTitle = QStringLiteral(
    "Parameter restoration disallowed, because of unrecognized type for parameter #");
const QString ValueTitle = QStringLiteral(
    "Parameter restoration disallowed, because of unrecognized value for parameter #");
const QString Unusable = QStringLiteral("This workbook does not contain useable luminometer "
                                        "parameters.  Please choose a different workbook.");
const QString OtherUnit = QStringLiteral("This workbook contains parameters saved from a different "
                                         "luminometer unit.  Please choose a different workbook.");

// The instrument holds a float as its raw 32-bit pattern, so comparing bits checks that a value
// came back exactly, with no tolerance.
std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Words 1 to 4 of a record hold its name, four characters each, so the result has 16 characters
// with the padding kept. That is why expected names carry trailing blanks, as in "Left Over
// ". Word 0 is the value and word 5 the time stamp.
std::string Name(const sim::Record& record) {
    std::string name;
    for (int k = 1; k <= 4; ++k)
        name += sim::WordText(record[k]);
    return name;
}

// Runs each test in its own temporary data folder but in one shared office. SetUp points the
// program's globals at both; TearDown undoes this and closes whatever workbooks the test left
// open. Tests queue the dialog answers first, then call the helpers, then look at the simulator,
// the message boxes and the logged requests.
class ParameterBackup : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        modExcel::ExcelApp = &testsupport::Office();
        modXlate::CompanyName = QStringLiteral("Aldera Instruments");
        modXlate::ProductName = QStringLiteral("NIVALO");
        // This is static and would carry a folder over from the previous test; cleared, it has to
        // be worked out again from the names set above.
        frmEditParameters::BackupFolder.clear();
        // The path below "common" must match CompanyName and ProductName, since the dialogs are
        // expected to open in exactly this folder.
        backups = folder.filePath(QStringLiteral("common/Aldera Instruments/NIVALO/EventLogs"));
        QDir().mkpath(backups);
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA,
                                   folder.filePath(QStringLiteral("common")));
        // The office outlives the test, so open workbooks are compared with this count and not
        // with zero.
        openBefore = testsupport::Office().Workbooks().Count();
        // Record stamps are in local seconds, so the same clock is used here. The two seconds
        // taken off leave room for rounding when a stamp is compared with this start.
        testStart = basic::LocalUnixSeconds(QDateTime::currentDateTime()) - 2;
    }
    void TearDown() override {
        EditorTest::TearDown();
        excel::Workbooks books = testsupport::Office().Workbooks();
        // Counts down because closing a workbook moves the later ones up one index. Those up to
        // openBefore belong to the office and stay open.
        for (long i = books.Count(); i > openBefore; --i)
            books.Item(i).Close(false);
        modExcel::ExcelApp = nullptr;
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
    }

    // A copy of a backup fixture in the data folder.
    QString Fixture(const QString& name) {
        const QString copy = QDir(backups).filePath(name + QStringLiteral(".xls"));
        // QFile::copy does not overwrite, and some tests ask for the same fixture twice, so an
        // earlier copy has to go first.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(
            QStringLiteral(SERVICE_OFFICE_TEST_DATA "/") + name + QStringLiteral(".xls"), copy));
        return copy;
    }
    // K001 is the simulated instrument's serial number. The file does not exist until a test saves
    // to it.
    QString SaveTo() { return QDir(backups).filePath(QStringLiteral("K001Parameters.xls")); }

    // Saves the instrument's parameters with the dialog answered.
    void SaveParameters(const QString& path) {
        // The answer must be queued before the call, because Save asks for the file while it runs.
        // The form must be unloaded again afterwards, also when the save was given up.
        dialogs->answerFileDialog(path);
        frmEditParameters::Save();
        EXPECT_FALSE(frmEditParameters::IsLoaded());
    }
    // Restore insists on a matching check sum and on a backup from the same unit; RestoreAny
    // waives both but still refuses unknown types and unusable values. In both cases the form must
    // be unloaded at the end.
    void RestoreFrom(const QString& path, bool anyUnit) {
        dialogs->answerFileDialog(path);
        if (anyUnit)
            frmEditParameters::RestoreAny();
        else
            frmEditParameters::Restore();
        EXPECT_FALSE(frmEditParameters::IsLoaded());
    }

    // Compares file locations and not strings, because the office may spell a path with other
    // separators than Qt does. Workbook indexes begin at 1.
    bool IsOpen(const QString& path) const {
        excel::Workbooks books = testsupport::Office().Workbooks();
        for (long i = 1; i <= books.Count(); ++i)
            if (QFileInfo(books.Item(i).FullName()) == QFileInfo(path))
                return true;
        return false;
    }

    // The parameter numbers written ("C3" frames), in order.
    std::vector<int> Written() const {
        std::vector<int> numbers;
        // The two characters after the command are the parameter number in hexadecimal: a frame
        // starting "C30C" gives 12. Requests are counted as sent, so a write the instrument
        // refuses is in the list too.
        for (const QString& request : Requests("C3"))
            numbers.push_back(request.mid(2, 2).toInt(nullptr, 16));
        return numbers;
    }

    QTemporaryDir folder;
    QString backups;
    long openBefore = 0;
    std::int64_t testStart = 0;
};

TEST_F(ParameterBackup, FactorySaveWritesTheLayoutAndAnIndependentCheckSum) {
    // Gives the hexadecimal parameter a value with its top bit of 16 set; it must appear in the
    // sheet as &8000.
    simulator.setParameter(14, 0x8000);
    SaveParameters(SaveTo());
    EXPECT_TRUE(dialogs->boxes().empty());
    ASSERT_EQ(dialogs->fileDialogTitles(), std::vector<QString>{"Save Parameters as a Workbook"});
    ASSERT_TRUE(QFileInfo::exists(SaveTo()));
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore)
        << "the new workbook is closed";

    excel::Workbook book = testsupport::Office().Workbooks().Open(SaveTo());
    excel::Worksheet sheet = book.ActiveSheet();
    const QVariant revision = sheet.Range("A1").Value();
    // The cell holds the single-precision 1.1 widened to double, about 1.10000002, so a comparison
    // with the double 1.1 would fail.
    EXPECT_DOUBLE_EQ(revision.toDouble(), double(1.1f));
    EXPECT_TRUE(book.Names().Item("FormatRevision").RefersTo().endsWith("$A$1"));
    EXPECT_TRUE(book.Names().Item("Temp").RefersTo().endsWith("$A$2"));
    EXPECT_TRUE(book.Names().Item("Parameters").RefersTo().endsWith("$A$3"));
    EXPECT_FALSE(sheet.Range("A2").Value().isValid());

    // Parameter r is in sheet row r + 3. The range takes 62 rows, one more than the 61 parameters,
    // so that the row after the last can be shown to be empty.
    const QVariantList rows = sheet.Range("A3:C64").Value().toList();
    double sum = 0;
    for (int r = 0; r <= 60; ++r) {
        const QVariantList row = rows[r].toList();
        const int type = static_cast<int>(sim::TypeOf(r));
        EXPECT_EQ(row[0].toInt(), type) << r;
        // toInt would also convert text or a double, so the stored kind is checked separately.
        EXPECT_EQ(row[0].typeId(), QMetaType::Int) << r;
        // Parameters below 20 are single words; from 20 on they are records whose word 0 is the
        // value. The word is taken as signed: -1.0 in record 20 is 0xBF800000 and adds
        // -1082130432. The total stays far below 2^53, so a double holds it exactly.
        const std::int32_t word =
            static_cast<std::int32_t>(r < 20 ? simulator.parameter(r) : simulator.record(r)[0]);
        sum += type + double(word);
    }
    EXPECT_FALSE(rows[61].toList()[0].isValid()) << "61 rows";
    EXPECT_EQ(rows[1].toList()[1].toInt(), 1000);
    // The leading & marks the cell as text. Without it, digits such as 8000 could be taken for a
    // decimal number.
    EXPECT_EQ(rows[14].toList()[1].toString(), "&8000");
    EXPECT_EQ(rows[18].toList()[1].toString(), "&2");
    EXPECT_EQ(rows[9].toList()[1].toString(), "&K001");
    EXPECT_EQ(rows[9].toList()[2].toString(), "Serial number");
    EXPECT_EQ(rows[1].toList()[2].toString(), "Pump 1 syringe volume, ul");
    // The cell gives a double; narrowing it back to float recovers the instrument's value, so
    // equality can be exact here.
    EXPECT_EQ(static_cast<float>(rows[12].toList()[1].toDouble()), 10.0f);
    EXPECT_EQ(static_cast<float>(rows[19].toList()[1].toDouble()), 2e-8f);
    EXPECT_EQ(static_cast<float>(rows[21].toList()[1].toDouble()), 2.5e8f);
    // Names read from a record carry the & too, so an unnamed record shows a lone &. The fixed
    // descriptions of the plain parameters have none.
    EXPECT_EQ(rows[21].toList()[2].toString(), "&Stitching Ratio");
    EXPECT_EQ(rows[20].toList()[2].toString(), "&");
    EXPECT_EQ(rows[20].toList()[1].toDouble(), -1.0);
    // The sum is the constant behind the name Check, not a cell. Converting to an integer first
    // prints all digits, where QString::number on a double would stop at six significant ones.
    EXPECT_EQ(book.Names().Item("Check").RefersTo(),
              "=" + QString::number(static_cast<qint64>(sum)));
    EXPECT_LT(sum, 0) << "a negative sum keeps its sign and every digit";
}

TEST_F(ParameterBackup, SaveChangeRestoreBringsAllBackButTheSerialAndThePumpFlags) {
    SaveParameters(SaveTo());
    // Copied before the record is overwritten below, to have the original value to compare with.
    const sim::Record maintenance = simulator.record(22);
    simulator.setParameter(1, 5);
    // The simulator now reports another serial than the backup's K001, yet Restore accepts the
    // file and leaves Z999 in place.
    simulator.setParameter(9, sim::TextWord("Z999"));
    simulator.setParameter(14, 0x10);
    simulator.setParameter(18, 0x171);
    simulator.setParameter(19, Bits(1.0f));
    simulator.setRecord(21, sim::MakeRecord(3.0f, "Other", 0));
    simulator.setRecord(22, sim::MakeRecord(7.0f, "X", 0));
    simulator.clearLogs();

    RestoreFrom(SaveTo(), false);
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_EQ(dialogs->fileDialogTitles().back(), "Select a workbook containing saved parameters:");
    EXPECT_EQ(simulator.parameter(1), 1000u);
    EXPECT_EQ(sim::WordText(simulator.parameter(9)), "Z999");
    EXPECT_EQ(simulator.parameter(14), 405u);
    // The backup holds &2 and the instrument held 0x171. The bits 0x170 stay as the instrument had
    // them and the low digit comes from the backup, giving 0x172; writing the saved word as it
    // stands would give 2.
    EXPECT_EQ(simulator.parameter(18), 0x172u);
    EXPECT_EQ(simulator.parameter(19), Bits(2e-8f));
    EXPECT_EQ(simulator.record(21)[0], Bits(2.5e8f));
    EXPECT_EQ(Name(simulator.record(21)), "Stitching Ratio ");
    // Value and name are compared separately, not the whole record, because word 5 gets a new time
    // stamp on restore.
    EXPECT_EQ(simulator.record(22)[0], maintenance[0]);
    EXPECT_EQ(Name(simulator.record(22)), "Maintenance Done");
    for (int n : {21, 22, 40})
        EXPECT_GE(static_cast<std::int64_t>(simulator.record(n)[5]), testStart)
            << "stamped by the restore: " << n;
    const std::vector<int> written = Written();
    // 61 parameters less the serial number, which is not written.
    EXPECT_EQ(written.size(), 60u);
    EXPECT_EQ(std::count(written.begin(), written.end(), 9), 0);
    EXPECT_FALSE(IsOpen(SaveTo()));
}

TEST_F(ParameterBackup, AnUnreadableRecordEndsTheSavedRecords) {
    // Unlike a refused parameter 5 or record 20, a missing record 23 is taken as the end of the
    // list: the save shows no box and writes nothing from row 23 on.
    simulator.eraseRecord(23);
    SaveParameters(SaveTo());
    EXPECT_TRUE(dialogs->boxes().empty());
    {
        excel::Workbook book = testsupport::Office().Workbooks().Open(SaveTo());
        const QVariantList rows = book.ActiveSheet().Range("A3:A27").Value().toList();
        EXPECT_EQ(rows[22].toList()[0].toInt(), 5);
        EXPECT_FALSE(rows[23].toList()[0].isValid());
        // Closed here so that the restore below opens the file itself and does not find it open
        // already.
        book.Close(false);
    }
    simulator.setParameter(3, 7);
    // The odd stamp 5 is part of the check: comparing the whole record later proves that record 24
    // was neither rewritten nor stamped anew.
    simulator.setRecord(24, sim::MakeRecord(9.0f, "Keep", 5));
    simulator.clearLogs();
    RestoreFrom(SaveTo(), false);
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_EQ(simulator.parameter(3), 0u);
    EXPECT_EQ(simulator.record(24), sim::MakeRecord(9.0f, "Keep", 5));
    const std::vector<int> written = Written();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 22);
}

TEST_F(ParameterBackup, RefusedReadsMakeAnIncompleteBackup) {
    // The instrument answers the read of parameter 5 with an error status. That is a reply, so the
    // save notes the number and goes on, whereas silence ends it.
    simulator.addFault(sim::Fault::ReplyStatus('5').on("C1").matching("05"));
    simulator.eraseRecord(20);
    // Puts known content into the shared record buffer. With record 20 unreadable, row 20 is
    // filled from this buffer, which explains the name expected there.
    frmEditParameters::ParameterRecord = {};
    modK731::PackTextIntoWords(QStringLiteral("Left Over"), frmEditParameters::ParameterRecord);
    // Answers are queued in the order of the boxes: one when parameter 5 is refused, then the
    // summary. Record 20 has no box of its own and appears in the summary alone.
    dialogs->answer(vbOK, QStringLiteral("Error reading parameter number: 5"));
    dialogs->answer(
        vbOK, QStringLiteral("Incomplete backup saved"),
        QStringLiteral("This backup is incomplete: parameters # 5, # 20 could not be read."));
    SaveParameters(SaveTo());
    ASSERT_EQ(dialogs->boxes().size(), 2u);
    EXPECT_EQ(dialogs->boxes()[0].icon(), 0);
    {
        excel::Workbook book = testsupport::Office().Workbooks().Open(SaveTo());
        const QVariantList rows = book.ActiveSheet().Range("A3:C23").Value().toList();
        // The type is still written, so the row does not look like the end of the list; the empty
        // value cell is what marks parameter 5 as missing.
        EXPECT_EQ(rows[5].toList()[0].toInt(), 1);
        EXPECT_FALSE(rows[5].toList()[1].isValid()) << "no value for parameter 5";
        EXPECT_EQ(rows[20].toList()[1].toDouble(), 1.0);
        EXPECT_EQ(rows[20].toList()[2].toString(), "&Left Over");
        book.Close(false);
    }

    simulator.clearFaults();
    // A value the backup cannot contain, to show later that parameter 5 was left alone.
    simulator.setParameter(5, 123);
    simulator.clearLogs();
    dialogs->answer(vbOK, CheckTitle, QStringLiteral("Parameter restoration disallowed"));
    RestoreFrom(SaveTo(), false);
    EXPECT_TRUE(Written().empty());
    EXPECT_FALSE(IsOpen(SaveTo()));

    dialogs->answer(
        vbOK, QStringLiteral("Parameters restored, except some"),
        QStringLiteral("Parameters # 5 were not in the backup and were left as they are."));
    RestoreFrom(SaveTo(), true);
    EXPECT_EQ(simulator.parameter(5), 123u);
    EXPECT_EQ(simulator.record(20)[0], Bits(1.0f));
    EXPECT_EQ(Name(simulator.record(20)), "Left Over       ");
    const std::vector<int> written = Written();
    EXPECT_EQ(std::count(written.begin(), written.end(), 5), 0);
    // 61 less the serial number and the missing parameter 5. Row 20 has a value in the backup, so
    // it is written.
    EXPECT_EQ(written.size(), 59u);
}

TEST_F(ParameterBackup, ASilentInstrumentSavesNothing) {
    QuickerBounds();
    // One unanswered read is enough: the fault applies once, so a repeated request would have been
    // answered and the save would have succeeded.
    simulator.addFault(sim::Fault::Silence().on("C1").matching("07").once());
    dialogs->answer(vbOK, QStringLiteral("Parameters not saved"),
                    QStringLiteral("The luminometer stopped answering while parameter #7 was read. "
                                   " No backup was saved."));
    SaveParameters(SaveTo());
    EXPECT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(SaveTo()));
    // No half-filled workbook may stay open in the office either.
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
}

TEST_F(ParameterBackup, ACancelledDialogEndsSilently) {
    // An empty optional stands for Cancel, and each of the three calls needs its own.
    dialogs->answerFileDialog(std::nullopt);
    frmEditParameters::Save();
    dialogs->answerFileDialog(std::nullopt);
    frmEditParameters::Restore();
    dialogs->answerFileDialog(std::nullopt);
    frmEditParameters::RestoreAny();
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_FALSE(frmEditParameters::IsLoaded());
    // No parameter may be read before the user has chosen a file, so cancelling costs no traffic
    // for parameters.
    EXPECT_TRUE(Requests("C1").isEmpty());
    EXPECT_TRUE(Requests("C3").isEmpty());
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
}

// Both dialogs open in the data folder's EventLogs with the connected
// instrument's file name; the save asks before replacing a file.
TEST_F(ParameterBackup, DialogsOpenOnTheInstrumentsDefaultFile) {
    // Keeps the whole requests, so that folder, filter and overwrite flag can be checked as well
    // as the title. Returning nothing cancels each dialog, so no file is written or opened.
    struct Capture : ui::DialogHandler {
        ui::SaveFileRequest save;
        ui::OpenFileRequest open;
        ui::MsgBoxResult messageBox(const ui::MessageBoxRequest&) override { return ui::vbOK; }
        std::optional<QString> openFile(const ui::OpenFileRequest& request) override {
            open = request;
            return std::nullopt;
        }
        std::optional<QString> saveFile(const ui::SaveFileRequest& request) override {
            save = request;
            return std::nullopt;
        }
        std::optional<QString> chooseFolder(const ui::FolderRequest&) override {
            return std::nullopt;
        }
    } capture;
    ui::DialogHandler* scripted = ui::SetDialogHandler(&capture);
    // The default file name is built from this variable. A slash cannot be part of a file name and
    // becomes an underscore: A/7x gives A_7xParameters.xls.
    modQlon::SerialNumber = QStringLiteral("A/7x");
    frmEditParameters::Save();
    frmEditParameters::Restore();
    // The earlier handler must be put back before capture goes out of scope, or a pointer to a
    // dead object would remain installed.
    ui::SetDialogHandler(scripted);
    EXPECT_EQ(capture.save.title, "Save Parameters as a Workbook");
    EXPECT_EQ(QFileInfo(capture.save.initialFolder), QFileInfo(backups));
    EXPECT_EQ(capture.save.fileName, "A_7xParameters.xls");
    EXPECT_EQ(capture.save.defaultExtension, "xls");
    EXPECT_TRUE(capture.save.filter.contains("*.xls"));
    EXPECT_TRUE(capture.save.overwritePrompt);
    EXPECT_EQ(capture.open.title, "Select a workbook containing saved parameters:");
    EXPECT_EQ(QFileInfo(capture.open.initialFolder), QFileInfo(backups));
    EXPECT_EQ(capture.open.fileName, "A_7xParameters.xls");
    EXPECT_EQ(capture.open.filter, "Restore parameters from workbook  (*.xls)");
    // Filled in during the calls above, since SetUp cleared it. It begins with a backslash and is
    // relative to the common data folder.
    EXPECT_EQ(frmEditParameters::BackupFolder, "\\Aldera Instruments\\NIVALO\\EventLogs");
}

TEST_F(ParameterBackup, WithoutAnInstrumentNothingIsAsked) {
    // With no instrument answering, both calls must end before the file dialog and without a box.
    instrumentAnswers = false;
    frmEditParameters::Save();
    frmEditParameters::RestoreAny();
    EXPECT_TRUE(dialogs->fileDialogTitles().empty());
    EXPECT_TRUE(dialogs->boxes().empty());
}

// Every refusal comes before the first write, and closes the backup.
TEST_F(ParameterBackup, RefusalsWriteNothing) {
    struct Case {
        const char* fixture;
        bool anyUnit;
        QString title;
        QString prompt;
    };
    // Cases with anyUnit true show which checks RestoreAny keeps. An empty type in row 0 is
    // refused as type 0, though further down it ends the list. Rows62 has one row beyond parameter
    // 60. G is no hexadecimal digit. 3000000000 exceeds the largest signed 32-bit number,
    // 2147483647.
    const Case cases[] = {
        {"Revision10", false, "Unrecognized Format Revision: 1", Unusable},
        {"Revision10", true, "Unrecognized Format Revision: 1", Unusable},
        {"OtherSerial", false, "Source unit's Serial Number: Z123", OtherUnit},
        {"Type7", true, TypeTitle + "4", "Parameter type: 7"},
        {"Type7", false, TypeTitle + "4", "Parameter type: 7"},
        {"ChangedValue", false, CheckTitle, "Parameter restoration disallowed"},
        {"GapInColumnA", false, CheckTitle, "Parameter restoration disallowed"},
        {"EmptyFirstType", true, TypeTitle + "0", "Parameter type: 0"},
        {"Rows62", true, ValueTitle + "61", "61"},
        {"BadHexadecimal", true, ValueTitle + "14", "Parameter value: &12G"},
        {"Beyond32Bits", true, ValueTitle + "1", "Parameter value: 3000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.anyUnit ? " (any unit)" : ""));
        // The logs gather over the whole test, so they are emptied for Written to show this case's
        // writes alone.
        simulator.clearLogs();
        const QString path = Fixture(QString::fromLatin1(c.fixture));
        dialogs->answer(vbOK, c.title, c.prompt);
        RestoreFrom(path, c.anyUnit);
        const auto& boxes = dialogs->boxes();
        ASSERT_FALSE(boxes.empty());
        // Boxes also gather from case to case, so the newest one is examined.
        EXPECT_EQ(boxes.back().title, c.title);
        EXPECT_EQ(boxes.back().icon(), ui::vbExclamation);
        EXPECT_TRUE(Written().empty());
        EXPECT_FALSE(IsOpen(path));
    }
}

TEST_F(ParameterBackup, WithoutACheckSumOnlyRestoreAnyGoesOn) {
    const QString path = Fixture(QStringLiteral("NoCheck"));
    // Restore shows two boxes in turn, first for the missing name Check and then for the mismatch.
    // RestoreAny shows the first and then writes all 60 parameters.
    dialogs->answer(vbOK, {}, QStringLiteral("Check"));
    dialogs->answer(vbOK, CheckTitle, QStringLiteral("Parameter restoration disallowed"));
    RestoreFrom(path, false);
    EXPECT_TRUE(Written().empty());
    dialogs->answer(vbOK, {}, QStringLiteral("Check"));
    RestoreFrom(path, true);
    EXPECT_EQ(Written().size(), 60u);
    EXPECT_FALSE(IsOpen(path));
}

// The Part's unexpected error: the box names the checkpoint, and the backup
// stays open.
TEST_F(ParameterBackup, WithoutAFormatRevisionTheErrorBoxNamesCheckpoint10) {
    const QString path = Fixture(QStringLiteral("NoFormatRevision"));
    dialogs->answer(
        vbOK, QStringLiteral("In frmEditParameters, error in: Restore; last OK checkpoint: 10"),
        QStringLiteral("Error #"));
    RestoreFrom(path, true);
    EXPECT_TRUE(Written().empty());
    // On this path the workbook is not closed by the restore; TearDown closes it.
    EXPECT_TRUE(IsOpen(path));
}

TEST_F(ParameterBackup, RevisionConstantsBeginningWithOneAreRevision1_1) {
    for (const char* fixture : {"Constant11", "Constant12", "Factory"}) {
        SCOPED_TRACE(fixture);
        // Changed before each pass, so that finding 1000 afterwards proves this fixture was
        // written and not the one before.
        simulator.setParameter(2, 1);
        simulator.clearLogs();
        RestoreFrom(Fixture(QString::fromLatin1(fixture)), false);
        EXPECT_TRUE(dialogs->boxes().empty());
        EXPECT_EQ(Written().size(), 60u);
        EXPECT_EQ(simulator.parameter(2), 1000u);
    }
}

TEST_F(ParameterBackup, AnotherUnitsBackupOnlyThroughRestoreAny) {
    const QString path = Fixture(QStringLiteral("OtherSerial"));
    dialogs->answer(vbOK, QStringLiteral("Source unit's Serial Number: Z123"), OtherUnit);
    RestoreFrom(path, false);
    EXPECT_TRUE(Written().empty());
    simulator.setParameter(10, 1);
    simulator.setParameter(18, 0x171);
    RestoreFrom(path, true);
    // The one box is from the refused Restore; RestoreAny does not mention the foreign serial
    // number.
    EXPECT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(simulator.parameter(10), 2338u);
    EXPECT_EQ(simulator.parameter(18), 0x172u);
    // The backup's Z123 is not written even by RestoreAny, so the instrument keeps its identity.
    EXPECT_EQ(sim::WordText(simulator.parameter(9)), "K001");
}

// A backup saved while parameter 5 could not be read has no value for it:
// Restore refuses it, RestoreAny leaves 5 as it is and says so.
TEST_F(ParameterBackup, AnIncompleteBackupLeavesTheMissingParameterAlone) {
    const QString path = Fixture(QStringLiteral("Incomplete"));
    simulator.setParameter(5, 123);
    dialogs->answer(vbOK, CheckTitle, QStringLiteral("Parameter restoration disallowed"));
    RestoreFrom(path, false);
    EXPECT_TRUE(Written().empty());
    dialogs->answer(
        vbOK, QStringLiteral("Parameters restored, except some"),
        QStringLiteral("Parameters # 5 were not in the backup and were left as they are."));
    RestoreFrom(path, true);
    EXPECT_EQ(simulator.parameter(5), 123u);
    // Row 20 holds a value and a name, so it counts as present and is written like the others.
    EXPECT_EQ(simulator.record(20)[0], Bits(1.0f));
    EXPECT_EQ(Name(simulator.record(20)), "Left Over       ");
    EXPECT_EQ(Written().size(), 59u);
    EXPECT_FALSE(IsOpen(path));
}

TEST_F(ParameterBackup, RestoreAnyWritesAnEditedValueAndStopsAtAGap) {
    RestoreFrom(Fixture(QStringLiteral("ChangedValue")), true);
    // The fixture has 1001 where the factory backup has 1000. Restore refuses this file for its
    // check sum; RestoreAny writes the edited value.
    EXPECT_EQ(simulator.parameter(1), 1001u);
    simulator.clearLogs();
    RestoreFrom(Fixture(QStringLiteral("GapInColumnA")), true);
    // The first empty type ends the list without a message, so nothing after the gap is written,
    // even if rows follow.
    EXPECT_EQ(Written(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(ParameterBackup, AFailedWriteAbandonsTheRestoreAfterTheRowsBefore) {
    // 0C is parameter 12. It appears in the expected list because its request was sent, although
    // the instrument refused it.
    simulator.addFault(sim::Fault::ReplyStatus('3').on("C3").matching("0C"));
    simulator.setParameter(10, 1);
    simulator.setParameter(13, Bits(5.0f));
    dialogs->answer(vbOK,
                    QStringLiteral("Parameter restoration abandoned after error on parameter #12"));
    const QString path = Fixture(QStringLiteral("Factory"));
    RestoreFrom(path, false);
    EXPECT_EQ(Written(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}));
    // Rows written before the error stay written; there is no rollback. Parameter 13 keeps its 5.0
    // because the restore stops at 12.
    EXPECT_EQ(simulator.parameter(10), 2338u);
    EXPECT_EQ(simulator.parameter(13), Bits(5.0f));
    EXPECT_FALSE(IsOpen(path));
}

TEST_F(ParameterBackup, TheBackupIsReadAndClosedWhileAnotherWorkbookIsActive) {
    excel::Workbook other = testsupport::Office().Workbooks().Add();
    // A3 is where a backup has the type of parameter 0, and 7 is not a known type. Reading the
    // wrong workbook would therefore bring up a box instead of restoring.
    other.ActiveSheet().Range("A3").SetValue(7);
    other.Activate();
    simulator.setParameter(4, 1);
    const QString path = Fixture(QStringLiteral("Factory"));
    RestoreFrom(path, false);
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_EQ(simulator.parameter(4), 7750000u);
    EXPECT_FALSE(IsOpen(path));
    // The restore must close the backup itself and not whichever workbook is active.
    EXPECT_TRUE(other.IsOpen());
    EXPECT_EQ(other.ActiveSheet().Range("A3").Value().toInt(), 7);
}

} // namespace
} // namespace servicetest
