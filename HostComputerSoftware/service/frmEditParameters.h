#pragma once

// The instrument parameter editor: a technician picks a parameter 0-60 by
// number or by name, sees its value in the view of its type, edits it and
// writes it back. The same window, loaded without being shown, saves all
// parameters into a backup workbook and writes one back (ParameterBackup.cpp).
//
// The program has one editor at a time: Instance() loads it (building the
// list), Unload() closes and forgets it, so the next use starts afresh.

#include "core/LoadedWindow.h"
#include "link/ParameterTable.h"
#include "link/modK731.h"
#include "protocols/UpDownCounter.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>

class QKeyEvent;

class frmEditParameters : public QDialog, public LoadedWindow<frmEditParameters> {
    Q_OBJECT
    friend class LoadedWindow<frmEditParameters>;

public:
    // Tools > Edit Parameters: the editor, modal, centred on the main window.
    static void Showform();
    // Utilities > Save Parameters as..., Utilities > Restore Parameters
    // from..., Tools > Restore ANY Parameters. Each runs on the hidden window
    // and unloads it at its end.
    static void Save();
    static void Restore();
    static void RestoreAny();

    // ---- controls
    QGroupBox fraSelectParameter;
    QLabel lblParameterNumber;
    QLineEdit txtParameterNumber;
    UpDownCounter updParameterNumber;
    QLabel lblParameterName;
    QListWidget lstParameterName;
    QLabel lblParameterHeading;
    static constexpr int ValueBoxCount = 5;
    std::array<QLineEdit*, ValueBoxCount> txtParameterValue{};
    static constexpr int TypeLabelCount = 6;
    std::array<QLabel*, TypeLabelCount> lblParameterType{};
    QGroupBox fraParameterAlternatives;
    QGroupBox fraParameterReagent;
    QLabel lblParameterTimestamp;
    QPushButton cmdSaveNewValue;
    QPushButton cmdQuitEditing;

    // ---- window state
    std::int16_t ParameterNumber = 0;
    std::int16_t CurrentType = 0;
    std::int32_t ParameterValue = 0;
    // Kept from its last use for as long as the program runs.
    static modK731::RecordParameter ParameterRecord;
    // "\" company "\" product "\EventLogs", below the common data folder.
    static QString BackupFolder;
    static bool RestoreSameUnitOnly;

    // ---- handlers and routines
    void Form_Activate();
    void lstParameterName_Click();
    void txtParameterNumber_Change();
    void ShowValueOfParameter();
    void ShowValueInAllFormats();
    void txtParameterValue_Change(int index);
    void cmdSaveNewValue_Click();
    void cmdQuitEditing_Click();
    static void MakeBackupFolder();
    void RestoreFromWorkbook();

    // True while the alternatives frame (type 0) or the record frame is
    // shown; the frames' own visibility needs the window on screen.
    bool AlternativesShown() const { return alternativesShown_; }
    bool ReagentShown() const { return reagentShown_; }
    // Shows the all-formats view of ParameterValue, as the editor does for a
    // parameter of type 0.
    void ShowAlternatives();

    // The parameter list's model code (the build's); tests choose the other.
    static void SetModelCodeForList(const QString& modelCode);

    // The texts of the window.
    static const QString sInstrumentBusy;
    static const QString sInstrumentBusyTitle;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    frmEditParameters();
    ~frmEditParameters() override;
    void Form_Load();
    void BuildList();
    void SelectFromNumberBox(std::int16_t number, double typed);
    // Sets a box's text, or the list's selection, without its change handler
    // taking it for the operator's edit.
    void SetByProgram(QLineEdit& box, const QString& text);
    void SelectByProgram(int row);
    void ShowReadFailure();
    void SetSaveAllowed(bool allowed);
    void RunTimeErrorBox(const QString& routine, int checkpoint, int number,
                         const QString& description);
    bool Closing() const { return closing_; }
    // While a value is read or written the selection frame is disabled, so
    // that no second selection starts meanwhile; that takes the keyboard
    // focus out of it. The keys typed into the frame meanwhile are held and
    // given to it, in order, once it is open again, with the focus back
    // where it was (the number box's caret at the end). `focus` names the
    // control to give the focus to instead of the one that had it.
    void HoldSelection(QWidget* focus = nullptr);
    void ReleaseSelection();
    void ReplayHeldKeys();

    // The backup's pieces (ParameterBackup.cpp).
    void SaveToWorkbook();

    int programUpdates_ = 0;
    bool activated_ = false;
    // False from the showing until the instrument is connected: no
    // selection may send a request while the connection is being made.
    bool selectionOpen_ = true;
    bool alternativesShown_ = false;
    bool reagentShown_ = false;
    // Box 0 has been typed into since the last failed read.
    bool valueTypedSinceFailure_ = true;
    int selectionHolds_ = 0;
    QPointer<QWidget> heldFocus_;
    std::deque<std::unique_ptr<QKeyEvent>> heldKeys_;
    const QEvent* replayedKey_ = nullptr;
};

// True, after a box, while a run is in progress: the tools would take the
// run's frames.
bool InstrumentBusyWithRun();
