#pragma once

// The protocol creation wizard "Create a new protocol": leads the operator to
// a new protocol without touching a workbook. It asks how many injectors the
// protocol uses and whether the plate is measured before the injection,
// collects the measurement and injection parameters page by page, row by
// row, lets the operator pick the wells, and names the template workbook of
// the protocol's kind.
//
// The start dialog shows it modally (Showform) after clearing
// modExcel::WorkbookPath. The wizard's result is no return value: it is the
// path and name of the chosen template in modExcel::WorkbookPath and
// WorkbookName (the path stays empty without a template) and the window's Tag
// ("Finish", or "Save Protocol as" when the operator wants to name the new
// protocol). Once the template is open and loaded into the options editor,
// the start dialog has the still loaded, hidden wizard copy its answers into
// the editor (CopyWizardParametersIntoTabBox) and then unloads it, so every
// use starts from the design values and no selected well.
//
// Nine pages share one page area, exactly one shown at a time:
//
//   1 number of injectors        4 before single injection   7 first of two injections
//   2 measurement before it      5 single injection          8 second injection
//   3 no injection               6 before two injections     9 well selection
//
// Pages 3 to 8 hold parameter rows (a counter, a value label, a limits label,
// a legend and an Accept button), accepted strictly from the top down; Next
// leaves a parameter page only when its last row was accepted.

#include "protocols/UpDownCounter.h"
#include "protocols/WellMap.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class frmProtocolCreationWizard : public QDialog {
    Q_OBJECT
public:
    // The one wizard; created (hidden, centred, translated) when it is not
    // loaded.
    static frmProtocolCreationWizard& Instance();
    static bool IsLoaded();
    // Discards the window and all its answers.
    static void Unload();

    // The measurement window's Options button: the template choice disables
    // it. The measurement window installs the switch; without one nothing is
    // switched.
    static void SetOptionsButtonSwitch(std::function<void(bool enabled)> enable);

    // Shows the window modally; returns when it is hidden or unloaded.
    void Showform();

    // ------------------------------------------------------------ pages

    enum WizardPage : std::int16_t {
        NumberOfInjectorsPage = 1,
        MeasurementBeforeInjectionPage = 2,
        NoInjectionPage = 3,
        BeforeSingleInjectionPage = 4,
        SingleInjectionPage = 5,
        BeforeTwoInjectionsPage = 6,
        FirstOfTwoInjectionsPage = 7,
        SecondInjectionPage = 8,
        WellSelectionPage = 9,
    };
    static constexpr int PageCount = 9;

    // The page shown.
    std::int16_t CurrentPage() const { return currentPage_; }
    // True once the last row of parameter page 3-8 was accepted.
    bool PageAccepted(int page) const { return accepted_[page - NoInjectionPage]; }

    // The window tag: empty after loading, "Active" after the first
    // activation, "Finish" or "Save Protocol as" when a template was chosen.
    QString Tag() const { return tag_; }
    void SetTag(const QString& tag) { tag_ = tag; }

    // ------------------------------------------------------------ controls

    // The page area; page p is fraWizards(p), named after the page.
    QStackedWidget* fraWizardsArea;
    QFrame* fraWizards(int page) const { return pages_[page - 1]; }
    QPushButton* cmdBack;
    QPushButton* cmdQuit;
    QPushButton* cmdNext;

    // Page 1. Answers 0, 1 and 2 are the numbers of injectors; answer 3 is
    // the invisible one that stands for "not answered yet".
    QLabel* lblWelcome;
    QLabel* lblHowManyInjectors;
    QRadioButton* optNumberOfInjectors(int index) const { return optNumberOfInjectors_[index]; }
    // Page 2. 0 No, 1 Yes, 2 not answered yet (invisible).
    QLabel* lblMeasureBeforeInjection;
    QRadioButton* optMeasurementBeforeInjection(int index) const {
        return optMeasurementBeforeInjection_[index];
    }
    // Page 5. 1 and 2 the injectors, 0 not answered yet (invisible).
    QLabel* lblWhichInjector;
    QLabel* lblInjector1;
    QLabel* lblInjector2;
    QRadioButton* optChoiceOfInjector(int index) const { return optChoiceOfInjector_[index]; }

    // Page 9: the well map and its parts.
    WellMap* fraSelectWells;
    QLabel* lblSelectWells;
    QPushButton* cmdAllCells;
    QLabel* lblSample;
    QLabel* lblWell(int index) const { return fraSelectWells->lblWell[index]; }
    QPushButton* cmdRow(int index) const { return fraSelectWells->cmdRow[index]; }
    QPushButton* cmdColumn(int index) const { return fraSelectWells->cmdColumn[index]; }
    QPushButton* cmdSaveProtocolAs;

    // The answers: -1 while a question is unanswered.
    int NumberOfInjectors() const;
    // 1 Yes, 0 No.
    int MeasurementBeforeInjection() const;
    // 1 or 2.
    int ChoiceOfInjector() const;

    // ------------------------------------------------------------ parameter rows

    // One row of a parameter page: its counter upd<Part>ValueAdjuster(row),
    // its own value label, lbl<Part>Limits(row), lbl<Part>Legend(row) and
    // cmd<Part>Accept(row).
    struct RowDesign {
        std::int16_t page;
        std::int16_t row;
        const char* legendKey;
        const char* legend;
        const char* limitsKey;
        const char* limits;
        const char* unit;
        std::int32_t min;
        std::int32_t max;
        std::int32_t step;
        std::int32_t initial;
        const char* initialText;
        std::int32_t reset;
        const char* valueLabel;
        const char* displayTag; // nullptr: the label shows the value itself
    };
    static std::span<const RowDesign> RowDesigns();

    struct ParameterRow {
        UpDownCounter* upd;
        QLabel* value;
        QLabel* limits;
        QLabel* legend;
        QPushButton* accept;
    };
    struct ParameterPage {
        const char* part; // NoInjection, BeforeSingleInjection, ...
        QLabel* heading;
        std::vector<ParameterRow> rows;
        QPushButton* reset; // cmd<Part>RestoreDefaultValues
    };
    // Parameter page 3 to 8.
    const ParameterPage& Parameters(int page) const {
        return parameterPages_[page - NoInjectionPage];
    }
    // A row is active when its five controls are enabled.
    bool RowActive(int page, int row) const;

    // The page initialisation: row 0 active, the others inactive, the page
    // not accepted; the values stay.
    void InitializePage(int page);
    void InitializeNoInjectionPage() { InitializePage(NoInjectionPage); }
    void InitializeBeforeSingleInjectionPage() { InitializePage(BeforeSingleInjectionPage); }
    void InitializeSingleInjectionPage() { InitializePage(SingleInjectionPage); }
    void InitializeBeforeTwoInjectionsPage() { InitializePage(BeforeTwoInjectionsPage); }
    void InitializeFirstOfTwoInjectionsPage() { InitializePage(FirstOfTwoInjectionsPage); }
    void InitializeSecondInjectionPage() { InitializePage(SecondInjectionPage); }

    // cmd<Part>Accept_Click(Index) of every page.
    void cmdAccept_Click(int page, int index);
    // cmd<Part>RestoreDefaultValues_Click of every page: "Reset values".
    void cmdRestoreDefaultValues_Click(int page);
    // upd<Part>ValueAdjuster_Change(Index) of every page.
    void updValueAdjuster_Change(int page, int index);
    // Writes the counter's value, scaled by the label's display tag, into
    // the label ("1000,0.0": 400 shows "0.4").
    static void ShowAdjustedValue(const UpDownCounter& counter, QLabel& label);

    // ------------------------------------------------------------ handlers

    void Form_Activate();
    void cmdNext_Click();
    void cmdBack_Click();
    void cmdQuit_Click();
    void cmdSaveProtocolAs_Click();
    // Names the template of the answers' kind in modExcel::WorkbookPath and
    // WorkbookName and disables the Options button; False, after a message,
    // while no well is selected.
    bool ChooseTemplate();
    // Copies the answers of the answers' branch and the well selection into
    // the options editor's counters and wells.
    void CopyWizardParametersIntoTabBox();

    // The protocol kind of the answers ("NoInjection", "AfterInjection", ...).
    QString ProtocolKind() const;

    // ------------------------------------------------------------ texts

    // Texts of block "frmProtocolCreationWizard" the window shows later.
    struct Texts {
        QString scmdNext, scmdFinish;
        QString sMakeSelection, sNumberOfInjectorsUnspecified, sPreInjectionMeasurementUnspecified,
            sFinishSettingParameters, sParameterValueSelectionIncomplete,
            sInjectorChoiceUnspecified, sSelectSomeWells, sNoWellsAreSelected,
            sAreYouSureReQuitting, sVerifyQuit;
        QString sDelayBeyondOptionsLimit, sDelayTooLong;
    };
    const Texts& texts() const { return texts_; }

    // One key of the block in reading order, the controls whose caption it
    // becomes ("Me" the window) and the stored text it fills.
    struct CaptionKey {
        const char* key;
        std::vector<const char*> targets;
        QString Texts::*stored = nullptr;
    };
    static std::span<const CaptionKey> CaptionKeys();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmProtocolCreationWizard(QWidget* parent = nullptr);
    void Form_Load();
    void TranslateCaptions();
    QFrame* buildQuestionPage(int page);
    QFrame* buildParameterPage(int page, const char* part);
    void SetRowActive(int page, int row, bool active);
    void ShowPage(int page);
    // Leaves the window at once, as the close box and Quit do.
    void UnloadFromWithin();

    std::array<QFrame*, PageCount> pages_{};
    std::array<QRadioButton*, 4> optNumberOfInjectors_{};
    std::array<QRadioButton*, 3> optMeasurementBeforeInjection_{};
    std::array<QRadioButton*, 3> optChoiceOfInjector_{};
    std::array<ParameterPage, 6> parameterPages_{};
    std::int16_t currentPage_ = NumberOfInjectorsPage;
    std::array<bool, 6> accepted_{};
    QString tag_;
    Texts texts_;
    bool unloading_ = false;
};
