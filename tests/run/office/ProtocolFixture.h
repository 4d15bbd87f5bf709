#pragma once

// A protocol workbook of the protocol loader's fixtures, loaded through the
// options editor, and the measurement window connected to the simulator on a
// pseudo-terminal (pumps 1 and 2 primed and initialised): what a test of a
// protocol on the instrument starts from.

#include "LumiTermFixture.h"
#include "core/modLog.h"
#include "link/modK731.h"
#include "protocols/frmNewOptions.h"
#include "run/frmAdvancedUserOptions.h"

#include <QFileInfo>
#include <functional>

namespace runtest {

using testsupport::ScriptedDialogs;

const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);

class PreparationTest : public LumiTermTest {
protected:
    void SetUp() override {
        LumiTermTest::SetUp();
        RecentReminder();
        // Pump 1 and 2 primed and initialised.
        setPumps(true, true, false, false);
        {
            ScriptedDialogs dialogs;
            ASSERT_TRUE(window->ConnectToAlderaAndShowPumpMaintenance(false));
        }
        frmNewOptions::Unload();
        modExcel::WorkbookFormatOK = false;
        modMain::OptionValuesLegal = false;
        frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[0]->setChecked(true);
        open(QStringLiteral("LegalOneInjection"));
        simulator.clearLogs();
        window->CancelRequested = false;
        window->RunEndedAbnormally = false;
    }
    void TearDown() override {
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        frmNewOptions::Unload();
        frmAdvancedUserOptions::Unload();
        modExcel::WorkbookPath.clear();
        modExcel::WorkbookName.clear();
        LumiTermTest::TearDown();
    }

    // Parameter 18: primed and needs-initialisation bits of pumps 1 and 2.
    void setPumps(bool primed1, bool primed2, bool init1, bool init2) {
        std::uint32_t value = simulator.parameter(18) & ~0x7F8u;
        value |= primed1 ? modK731::PrimedBit(1) : 0;
        value |= primed2 ? modK731::PrimedBit(2) : 0;
        value |= init1 ? modK731::NeedsInitializationBit(1) : 0;
        value |= init2 ? modK731::NeedsInitializationBit(2) : 0;
        simulator.setParameter(18, value);
    }

    void open(const QString& fixture) {
        // A copy of the test's own: the names the tests change stay in it,
        // and the loader's tests may have the fixture open meanwhile.
        const QString name = fixture + QStringLiteral(".xls");
        const QString path = copies.filePath(name);
        if (!workbook.IsNothing() && workbook.IsOpen())
            workbook.Close(false);
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(FixtureDir + QLatin1Char('/') + name, path));
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        workbook = testsupport::Office().Workbooks().Open(path);
        workbook.Activate();
        frmNewOptions::Instance().SetTag(QStringLiteral("New workbook"));
        ScriptedDialogs dialogs;
        dialogs.answerAnyWithDefault();
        ASSERT_TRUE(frmNewOptions::Instance().LoadOptionsFromWorkbook());
    }

    // Sets a shape value in the workbook and the editor's counter alike.
    void setValue(const char* name, std::int32_t value) {
        modExcel::DefineNamedExpression(QLatin1String(name), QString::number(value));
        frmNewOptions& editor = frmNewOptions::Instance();
        if (NumericParameterControl* numeric = editor.Numeric(QString::fromLatin1(name)))
            numeric->upd->SetValue(value);
        else if (ChoiceGroup* choice = editor.Choice(QString::fromLatin1(name)))
            choice->upd->SetValue(value);
    }

    void selectOnly(std::initializer_list<int> wells) {
        frmNewOptions& editor = frmNewOptions::Instance();
        for (int k = 0; k < 96; ++k)
            editor.fraSelectWells->SetSelected(k, false);
        for (int k : wells)
            editor.fraSelectWells->SetSelected(k, true);
    }

    // The payloads of the received frames of a type ("B1" definitions, "BM"
    // appends), between the frame type and the trailer.
    std::vector<std::string> payloads(const std::string& type) const {
        std::vector<std::string> result;
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.frame.type == type)
                result.push_back(frame.frame.payload);
        return result;
    }

    QString statusLine() const {
        QStringList texts;
        for (int i = 0; i < window->lstStatusLine->count(); ++i)
            texts << window->lstStatusLine->item(i)->text();
        return texts.join(u'|');
    }

    QString eventLog() const {
        QFile file(modQlon::EventLogFile.path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The options editor and the run engine as the program has them, each
    // counted (the editor's reloads, the protocols run) and followed by the
    // test's hooks where it set them.
    void useRealProtocolWindows() {
        frmLumiTerm::SetProtocolWindows({{},
                                         [this](const QString& reason) {
                                             ++reloads;
                                             frmNewOptions& editor = frmNewOptions::Instance();
                                             editor.SetTag(reason);
                                             editor.Showform();
                                             if (afterReload)
                                                 afterReload();
                                         },
                                         [this] {
                                             ++protocolsRun;
                                             if (beforeRun)
                                                 beforeRun();
                                             window->JustOneProtocol();
                                             if (afterRun)
                                                 afterRun();
                                         }});
    }

    QTemporaryDir copies;
    excel::Workbook workbook;
    int reloads = 0;
    int protocolsRun = 0;
    std::function<void()> afterReload;
    std::function<void()> beforeRun;
    std::function<void()> afterRun;
};

} // namespace runtest
