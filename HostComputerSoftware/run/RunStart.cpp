// The Start click's run: the instrument checked and the run constants taken
// from its parameters, the protocol reloaded and run, the microplate ended
// with the pump bookkeeping and the workbook's macro.
#include "core/FloatWord.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "excel/Workbook.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "service/RunTimeError.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <cmath>

namespace {

// The instrument word whose first byte carries the photointerrupters; bit 0
// or bit 1 set: the lid is closed.
const QString InterrupterWord = QStringLiteral("0F160");
constexpr int LidClosedBits = 0x03;
constexpr int StatusReady = 3;

constexpr std::int16_t PulsePairResolutionParameter = 19;
constexpr std::int16_t LinearRangeTopParameter = 4;
constexpr std::int16_t StitchingRatioRecord = 21;
constexpr std::int16_t SpikeRatioParameter = 12;

// The top of the photomultiplier's linear range without and with a known
// pulse-pair resolution.
constexpr std::int32_t LinearRangeWithoutResolution = 3000000;
constexpr std::int32_t LinearRangeWithResolution = 7750000;

void DoEvents() {
    QCoreApplication::processEvents();
}

// True when the active workbook has the name and its value is not 0; a
// missing name counts as 0 without a box.
bool NameIsNonZero(const char* name) {
    const QString n = QLatin1String(name);
    return modExcel::NamedVariableExists(n) &&
           !modExcel::ReadsAsZero(modExcel::ReadNamedVariable(n));
}

// The folder the start works in: that of the active workbook, else the
// process's.
QString CurrentFolder() {
    if (modExcel::ExcelApp) {
        try {
            const excel::Workbook book = modExcel::ExcelApp->ActiveWorkbook();
            if (!book.IsNothing() && !book.Path().isEmpty())
                return QDir::toNativeSeparators(book.Path());
        } catch (...) {
        }
    }
    return QDir::currentPath();
}

} // namespace

void frmLumiTerm::cmdStart() {
    QPointer<frmLumiTerm> alive(this);
    std::int16_t checkpoint = 0;
    bool lockedOut = true;
    bool busyBegun = false;

    // Closing steps: the office given back and the injector panel shown.
    const auto closingSteps = [&] {
        checkpoint = 980;
        if (lockedOut) {
            modExcel::EndBusy();
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlNormal));
            DoEvents();
        } else if (busyBegun) {
            // With access enabled the office must not stay busy either.
            modExcel::EndBusy();
        }
        if (!alive)
            return;
        checkpoint = 990;
        const int panel = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
        if (panel >= 0 && panel < PumpPanelCount)
            ShowPumpPanel(panel);
    };
    const auto parameterSetupFailed = [this](const QString& logText) {
        modLog::LogError(logText);
        ui::MsgBox(sErrorInParameterSetup, ui::vbExclamation, sFatalErrorDuringStart);
    };

    cmdStartCancelConfigure(QStringLiteral("Disable"));
    StatusLineClear();
    // A failure of an earlier start must neither skip this start's end of
    // the microplate nor show its motion box again.
    RunEndedAbnormally = false;
    try {
        // Connected, with the lid closed (Retry connects and reads again).
        for (;;) {
            if (!ConnectToAlderaAndShowPumpMaintenance(true) || !alive)
                return;
            checkpoint = 10;
            QString word;
            if (!modQlon::Peek(InterrupterWord, word).isEmpty()) {
                ui::MsgBox(sCannotReadInterrupters, ui::vbExclamation, sFatalErrorDuringStart);
                return;
            }
            bool hex = false;
            const int interrupters = word.left(2).toInt(&hex, 16);
            if (hex && (interrupters & LidClosedBits) != 0)
                break;
            checkpoint = 15;
            if (ui::MsgBox(sPleaseCloseTheLid, ui::vbRetryCancel, sCannotStartWithLidOpen) !=
                    ui::vbRetry ||
                !alive)
                return;
        }

        checkpoint = 20;
        if (modQlon::HowAreYou() != StatusReady) {
            checkpoint = 25;
            const QString failure = modQlon::EjectTray();
            if (!failure.isEmpty()) {
                ui::MsgBox(failure, ui::vbExclamation, sFatalErrorEjectingTray);
                return;
            }
        }

        // The run constants.
        checkpoint = 30;
        std::int32_t value = 0;
        const QString resolutionFailure =
            modQlon::ReadParameter(PulsePairResolutionParameter, value);
        if (!resolutionFailure.isEmpty()) {
            checkpoint = 35;
            modLog::LogError(
                QStringLiteral("in frmLumiTerm:cmdStart, cannot read parameter for Pulse Pair "
                               "Resolution: ") +
                resolutionFailure);
            RunPulsePairResolution = 0.0F;
        } else {
            checkpoint = 37;
            RunPulsePairResolution = FloatWord::ConvertUlToF(value);
        }

        std::int32_t linearRangeTop = LinearRangeWithoutResolution;
        if (!(RunPulsePairResolution > 0.0F)) {
            checkpoint = 45;
            RunCountRateLimit = static_cast<float>(LinearRangeWithoutResolution);
        } else {
            checkpoint = 40;
            linearRangeTop = LinearRangeWithResolution;
            const float t = static_cast<float>(LinearRangeWithResolution);
            const long double divisor = 1.0L - static_cast<long double>(t) *
                                                   static_cast<long double>(RunPulsePairResolution);
            // A resolution this long leaves no count rate the detector can
            // resolve: the run is refused before the threshold is written.
            if (!(divisor > 0.0L)) {
                parameterSetupFailed(
                    QStringLiteral(
                        "in frmLumiTerm:cmdStart, pulse-pair resolution out of range: ") +
                    basic::Str(RunPulsePairResolution).trimmed());
                return;
            }
            RunCountRateLimit = static_cast<float>(static_cast<long double>(t) / divisor);
        }

        checkpoint = 50;
        const QString thresholdFailure =
            modQlon::WriteParameter(LinearRangeTopParameter, linearRangeTop);
        if (!thresholdFailure.isEmpty()) {
            checkpoint = 55;
            parameterSetupFailed(
                QStringLiteral(
                    "in frmLumiTerm:cmdStart, cannot write parameter for threshold #1: ") +
                thresholdFailure);
            return;
        }

        checkpoint = 60;
        modK731::RecordParameter stitching{};
        const QString stitchingFailure =
            modK731::ReadRecordParameter(StitchingRatioRecord, stitching);
        if (!stitchingFailure.isEmpty()) {
            checkpoint = 65;
            parameterSetupFailed(
                QStringLiteral(
                    "in frmLumiTerm:cmdStart, cannot read parameter for stitching ratio: ") +
                stitchingFailure);
            return;
        }
        checkpoint = 67;
        RunStitchingRatio = FloatWord::ConvertUlToF(stitching[0]);
        RunLowCurrentLimit = 3.0F * RunStitchingRatio;

        checkpoint = 70;
        const QString spikeFailure = modQlon::ReadParameter(SpikeRatioParameter, value);
        if (!spikeFailure.isEmpty()) {
            checkpoint = 75;
            parameterSetupFailed(
                QStringLiteral("in frmLumiTerm:cmdStart, cannot read parameter for spike ratio: ") +
                spikeFailure);
            return;
        }
        checkpoint = 77;
        RunSpikeRatio = FloatWord::ConvertUlToF(value);

        frmMain& main = MainWindow();
        if (main.OperatorName != txtOperator->text()) {
            checkpoint = 80;
            main.OperatorName = txtOperator->text();
        }

        // The protocol reloaded from the workbook; the editor enables Start
        // only for a complete, legal protocol.
        checkpoint = 100;
        lockedOut = frmAdvancedUserOptions::Instance().UserLockedOut();
        prgRunProgress->setValue(0);
        for (QFrame* panel : fraInjectorMaintenance)
            panel->setVisible(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        DoEvents();
        if (Protocols().ShowOptionsEditor)
            Protocols().ShowOptionsEditor(QStringLiteral("Start button was clicked"));
        QApplication::restoreOverrideCursor();
        if (!alive)
            return;
        if (!cmdStartCancel->isEnabled()) {
            closingSteps();
            return;
        }
        cmdStartCancelConfigure(QStringLiteral("Cancel"));
        cmdOptions->setEnabled(false);

        checkpoint = 110;
        ExcelListSeparator = modExcel::ExcelApp->International(excel::xlListSeparator).toString();
        if (lockedOut) {
            checkpoint = 112;
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlMinimized));
        } else {
            checkpoint = 115;
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlNormal));
        }
        checkpoint = 117;
        modExcel::BeginBusy();
        busyBegun = true;
        DoEvents();
        if (!alive)
            return;

        if (NameIsNonZero("PreInjectionMeasurement1DwellTime") ||
            NameIsNonZero("VolumeOfReagent1Injection")) {
            checkpoint = 150;
            if (Protocols().JustOneProtocol)
                Protocols().JustOneProtocol();
            if (!alive)
                return;
        } else {
            checkpoint = 200;
            if (!RunSuperProtocol(checkpoint)) {
                if (alive)
                    closingSteps();
                return;
            }
            if (!alive)
                return;
        }

        endOfMicroplate(checkpoint);
        if (!alive)
            return;
        checkpoint = 970;
        modQlon::FlushInput();
        checkpoint = 990;
        const int panel = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
        if (panel >= 0 && panel < PumpPanelCount)
            ShowPumpPanel(panel);
    } catch (...) {
        const RunTimeError error = RunTimeError::Current();
        QApplication::restoreOverrideCursor();
        modLog::LogError(QStringLiteral("in frmLumiTerm:cmdStart, after   iWasOK =") +
                         basic::Str(checkpoint) + QStringLiteral(", Error #") +
                         basic::Str(error.number) + QStringLiteral("; ") + error.description +
                         QStringLiteral(".  Current directory is: ") + CurrentFolder());
        ui::MsgBox(sInternalError, ui::vbOKOnly, sRunAbandoned);
        if (!alive)
            return;
        try {
            closingSteps();
        } catch (...) {
            // The office refusing even the closing steps: the window stays
            // usable; the first failure is the one logged.
        }
    }
}

void frmLumiTerm::endOfMicroplate(std::int16_t& checkpoint) {
    checkpoint = 950;
    if (!RunEndedAbnormally && NameIsNonZero("VolumeOfReagent1Injection")) {
        if (!NameIsNonZero("VolumeOfReagent2Injection")) {
            checkpoint = 952;
            modK731::MarkPumpNeedsInitialization(static_cast<std::int16_t>(
                frmNewOptions::Instance().updChoiceOfSingleInjector->Value()));
        } else {
            checkpoint = 955;
            modK731::MarkPumpNeedsInitialization(1);
            modK731::MarkPumpNeedsInitialization(2);
        }
    }
    checkpoint = 960;
    // Locked out or not: with access enabled the office must not stay busy
    // either.
    modExcel::EndBusy();
    checkpoint = 965;
    QPointer<frmLumiTerm> alive(this);
    if (!RunEndedAbnormally && !CancelRequested) {
        DoEvents();
        modExcel::RunNamedHook(QStringLiteral("AtEndOfMicroplate"));
        DoEvents();
    } else if (RunEndedAbnormally && lblK731InstrumentStatusString->text().startsWith(
                                         QLatin1String("Move"), Qt::CaseInsensitive)) {
        modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlMinimized));
        DoEvents();
        if (!alive)
            return;
        ui::MsgBox(sComponentsAreNotMoving + sFailureCausedByResidue + sRemedyIsToCleanComponents +
                       sForCleaningInstructions + sClickAndThenSelect,
                   ui::vbOKOnly, sHeadOrTrayMotionFailure);
    }
}

bool frmLumiTerm::RunSuperProtocol(std::int16_t& checkpoint) {
    checkpoint = 200;
    // Running the sub-protocols of a super-protocol merged into its workbook
    // is not built yet: refused before anything in the workbook changes.
    ui::MsgBox(QStringLiteral("This workbook is a super-protocol (its pre-injection dwell time "
                              "and reagent 1 volume are both 0). Super-protocols cannot be run "
                              "by this version of the program."),
               ui::vbOKOnly | ui::vbExclamation, sRunAbandoned);
    return false;
}
