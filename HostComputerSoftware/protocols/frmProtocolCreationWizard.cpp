/*
 * Runs a modal wizard that leads the user through questions and parameter pages, then picks a
 * workbook template and hands the gathered values to the options editor. Tables drive it: one lays
 * out the parameter rows, one gives the step from page to page under the current answers, one
 * names the template and one says which wizard value goes into which editor counter. Instance()
 * builds and loads the single window, Showform() runs it, and the first show puts it on its
 * opening page. The answers live in the controls themselves, so CopyWizardParametersIntoTabBox()
 * has to run while the window still exists. Finishing leaves the window loaded with its outcome in
 * tag_, whereas quitting unloads it.
 */
#include "protocols/frmProtocolCreationWizard.h"

#include "core/modExcel.h"
#include "core/modXlate.h"
#include "protocols/Captions.h"
#include "protocols/ControlTag.h"
#include "protocols/NumericParameterControl.h"
#include "protocols/ProtocolFormat.h"
#include "protocols/frmNewOptions.h"
#include "runtime/ProgramFolder.h"
#include "ui/MsgBox.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <limits>

using Wizard = frmProtocolCreationWizard;

namespace {

// Holds the one wizard. A QPointer turns null by itself when the window is destroyed, and
// returning a reference lets Unload() and UnloadFromWithin() clear the slot before the object is
// gone.
QPointer<frmProtocolCreationWizard>& theWizard() {
    static QPointer<frmProtocolCreationWizard> wizard;
    return wizard;
}

// Stays empty until SetOptionsButtonSwitch() fills it, which is why ChooseTemplate() tests it
// first: calling an empty std::function throws.
std::function<void(bool)>& optionsButtonSwitch() {
    static std::function<void(bool)> enable;
    return enable;
}

// tag_ is empty after loading, Active once the first page has been set up, and one of the next two
// values when the dialog ends with a template chosen. Form_Activate() relies on the empty state to
// know it has not run yet.
const QString ActiveTag = QStringLiteral("Active");
const QString FinishTag = QStringLiteral("Finish");
const QString SaveProtocolAsTag = QStringLiteral("Save Protocol as");

// The names the page frames carry; they are never shown.
const char* const pageNames[Wizard::PageCount] = {
    "Number of injectors",
    "Measurement before injection",
    "No injection",
    "Before single injection",
    "Single injection",
    "Before two injections",
    "First of two injections",
    "Second injection",
    "Well selection",
};

struct PageDesign {
    std::int16_t page;
    const char* part;
    const char* heading;
    const char* headingText;
};

// Keep the entries in page order with no gaps. The constructor takes the part name by position,
// page minus NoInjectionPage, while buildParameterPage() searches by page number for the heading,
// so a misplaced entry would give a page the control names of another.
const PageDesign parameterPageDesigns[] = {
    {Wizard::NoInjectionPage, "NoInjection", "lblParametersNoInjection",
     "Set parameters for no injection protocol."},
    {Wizard::BeforeSingleInjectionPage, "BeforeSingleInjection", "lblParametersBeforeInjection",
     "Set parameters for measurement before injection."},
    {Wizard::SingleInjectionPage, "SingleInjection", "lblSetParameters", "Set parameters."},
    {Wizard::BeforeTwoInjectionsPage, "BeforeTwoInjections", "lblParametersBefore2Injection",
     "Set parameters for measurement before injection."},
    {Wizard::FirstOfTwoInjectionsPage, "FirstOfTwoInjections", "lblFirstOfTwoInjections",
     "Set parameters for injector #1, and for the luminescence measurement that follows the "
     "injection."},
    {Wizard::SecondInjectionPage, "SecondInjection", "lblSecondInjection",
     "Set parameters for injector #2, and for the luminescence measurement that follows the "
     "injection."},
};

// The delay after an injection starts at 0.4 s, while "Reset values" sets
// 2.0 s; the delay before measurement reaches 999 s here, although the
// options editor takes at most 99.9 s (Accept refuses more).
// clang-format off
const Wizard::RowDesign rowDesigns[] = {
    // page row legend key                 legend                                           limits key              limits           unit    min  max     step initial shown  reset  value label                                          display tag
    {3, 0, "sDelayBeforeStarting",    "Delay before starting first run",                "s0to999seconds",      "(0-999 sec)",   "s",    0,   999,    1,   0,    "0",   0,    "lblNoInjectionDelayBeforeStarting",                 nullptr},
    {3, 1, "sIntegrationTime",        "Integration time",                               "s0.5to10seconds",     "(0.5-10 sec)",  "ms",   500, 10000,  100, 1000, "1.0", 1000, "lblNoInjectionIntegrationTime",                     "1000,0.0"},
    {3, 2, "sNumberOfRuns",           "Number of runs",                                 "s1to999",             "(1-999)",       "runs", 1,   999,    1,   1,    "1",   1,    "lblNoInjectionNumberOfRuns",                        nullptr},
    {3, 3, "sDelayBetweenRuns",       "Delay between runs",                             "s0to999seconds",      "(0-999 sec)",   "s",    0,   999,    1,   0,    "0",   0,    "lblDelayBetweenRuns",                               nullptr},
    {4, 0, "sDelayBeforeMeasurement", "Delay before measurement",                       "s0to999seconds",      "(0-999 sec)",   "ms",   0,   999000, 100, 0,    "0",   0,    "lblBeforeSingleInjectionDelayBeforeMeasurement",    "1000,0.0"},
    {4, 1, "sIntegrationTime",        "Integration time",                               "s0.5to10seconds",     "(0.5-10 sec)",  "ms",   500, 10000,  100, 1000, "1.0", 1000, "lblBeforeSingleInjectionIntegrationTime",           "1000,0.0"},
    {5, 0, "sInjectorVolume",         "Injector Volume",                                "s25to250microliters", "(25-250 uL)",   "uL",   25,  250,    1,   100,  "100", 100,  "lblSingleInjectionInjectorVolume",                  nullptr},
    {5, 1, "sDelayAfterInjection",    "Delay after injection and before measurement",   "s0.4to999seconds",    "(0.4-99 sec)",  "ms",   400, 99000,  100, 400,  "0.4", 2000, "lblSingleInjectionDelayAfterInjection",             "1000,0.0"},
    {5, 2, "sIntegrationTime",        "Integration time",                               "s0.5to10seconds",     "(0.5-10 sec)",  "ms",   500, 10000,  100, 1000, "1.0", 1000, "lblSingleInjectionIntegrationTime",                 "1000,0.0"},
    {6, 0, "sDelayBeforeMeasurement", "Delay before measurement",                       "s0to999seconds",      "(0-999 sec)",   "ms",   0,   999000, 100, 0,    "0",   0,    "lblBeforeTwoInjectionsDelayBeforeMeasurement",      "1000,0.0"},
    {6, 1, "sIntegrationTime",        "Integration time",                               "s0.5to10seconds",     "(0.5-10 sec)",  "ms",   500, 10000,  100, 1000, "1.0", 1000, "lblBeforeTwoInjectionsIntegrationTime",             "1000,0.0"},
    {7, 0, "sInjector1Volume",        "Injector #1 Volume",                             "s25to250microliters", "(25-250 uL)",   "uL",   25,  250,    1,   100,  "100", 100,  "lblFirstOfTwoInjectionsInjectorVolume",             nullptr},
    {7, 1, "sDelayAfterInjection",    "Delay after injection and before measurement",   "s0.4to999seconds",    "(0.4-99 sec)",  "ms",   400, 99000,  100, 400,  "0.4", 2000, "lblFirstOfTwoInjectionsDelayAfterInjection",        "1000,0.0"},
    {7, 2, "sIntegrationTime",        "Integration time",                               "s0.5to10seconds",     "(0.5-10 sec)",  "ms",   500, 10000,  100, 1000, "1.0", 1000, "lblFirstOfTwoInjectionsIntegrationTime",            "1000,0.0"},
    {8, 0, "sInjector2Volume",        "Injector #2 Volume",                             "s25to250microliters", "(25-250 uL)",   "uL",   25,  250,    1,   100,  "100", 100,  "lblSecondInjectionInjectorVolume",                  nullptr},
    {8, 1, "sDelayAfterInjection",    "Delay after injection and before measurement",   "s0.4to999seconds",    "(0.4-99 sec)",  "ms",   400, 99000,  100, 400,  "0.4", 2000, "lblSecondInjectionDelayAfterInjection",             "1000,0.0"},
    {8, 2, "sIntegrationTime",        "Integration time",                               "s0.5to10seconds",     "(0.5-10 sec)",  "ms",   500, 10000,  100, 1000, "1.0", 1000, "lblSecondInjectionIntegrationTime",                 "1000,0.0"},
};
// clang-format on

// Answer conditions of the page flow and the transfer.
constexpr int Any = -1;
// Yes and No equal the indexes of the radio buttons for the measurement question, so an answer can
// be compared with a table condition directly.
constexpr int Yes = 1;
constexpr int No = 0;

// Where Next leads under the answers. Each step carries the whole condition
// of its path, so that Back, which takes the step that leads to the current
// page under the current answers, is Next's exact inverse.
struct Step {
    // A step applies when the current page equals this and both conditions hold; Back reads the
    // same entry the other way round, matching on the target instead.
    std::int16_t from;
    int injectors;
    int measureBefore;
    std::int16_t to;
};
// For a given page and set of answers at most one entry fits, both by source and by target, so the
// order of entries carries no meaning. With two injectors and a measurement before injection the
// path is number of injectors, measurement question, before two injections, first of two, second
// injection, well selection. A new entry must keep both directions unambiguous or Back will stray
// from the path Next took.
const Step steps[] = {
    {Wizard::NumberOfInjectorsPage, 0, Any, Wizard::NoInjectionPage},
    {Wizard::NumberOfInjectorsPage, 1, Any, Wizard::MeasurementBeforeInjectionPage},
    {Wizard::NumberOfInjectorsPage, 2, Any, Wizard::MeasurementBeforeInjectionPage},
    {Wizard::MeasurementBeforeInjectionPage, 1, Yes, Wizard::BeforeSingleInjectionPage},
    {Wizard::MeasurementBeforeInjectionPage, 1, No, Wizard::SingleInjectionPage},
    {Wizard::MeasurementBeforeInjectionPage, 2, Yes, Wizard::BeforeTwoInjectionsPage},
    {Wizard::MeasurementBeforeInjectionPage, 2, No, Wizard::FirstOfTwoInjectionsPage},
    {Wizard::NoInjectionPage, 0, Any, Wizard::WellSelectionPage},
    {Wizard::BeforeSingleInjectionPage, 1, Yes, Wizard::SingleInjectionPage},
    {Wizard::SingleInjectionPage, 1, Any, Wizard::WellSelectionPage},
    {Wizard::BeforeTwoInjectionsPage, 2, Yes, Wizard::FirstOfTwoInjectionsPage},
    {Wizard::FirstOfTwoInjectionsPage, 2, Any, Wizard::SecondInjectionPage},
    {Wizard::SecondInjectionPage, 2, Any, Wizard::WellSelectionPage},
};

// Any and the "not answered" result are both -1, but only the condition side is a wildcard. An
// unanswered question therefore satisfies Any and fails both Yes and No.
bool matches(int condition, int answer) {
    return condition == Any || condition == answer;
}

// The protocol kinds and their templates.
struct Kind {
    int injectors;
    int measureBefore;
    const char* kind;
};
// The combinations exclude one another. Without injectors the measurement question is never put on
// the path, so that entry must accept whatever answer the second page holds, including none.
const Kind kinds[] = {
    {0, Any, "NoInjection"},        {1, Yes, "BeforeAndAfterInjection"},
    {1, No, "AfterInjection"},      {2, Yes, "BeforeAndAfterTwoInjections"},
    {2, No, "AfterBothInjections"},
};

// What the transfer copies into the options editor, in order: a wizard row
// (page, row) or the injector choice (page 0) into an editor counter.
constexpr std::int16_t InjectorChoice = 0;
// One copy instruction. It applies when the injector count is equal and the measurement condition
// matches; the row is ignored when the page is InjectorChoice.
struct Transfer {
    int injectors;
    int measureBefore;
    std::int16_t page;
    std::int16_t row;
    // Serves two lookups by the same name: the design whose maximum limits what Accept takes, and
    // the live editor counter that receives the value.
    const char* editorName;
};
// Each parameter row of the wizard appears here once. Several rows share an editor counter, for
// example PreInjectionMeasurement1DwellTime is fed from pages 3, 4 and 6, but their conditions
// exclude one another, so one transfer writes a counter at most once.
const Transfer transfers[] = {
    {0, Any, 3, 0, "IncubationDelay"},
    {0, Any, 3, 1, "PreInjectionMeasurement1DwellTime"},
    {0, Any, 3, 2, "NumberOfRuns"},
    {0, Any, 3, 3, "DelayBetweenRuns"},
    {1, Any, InjectorChoice, 0, "ChoiceOfSingleInjector"},
    {1, Yes, 4, 0, "PreInjectionMeasurement1Delay"},
    {1, Yes, 4, 1, "PreInjectionMeasurement1DwellTime"},
    {1, Any, 5, 0, "VolumeOfReagent1Injection"},
    {1, Any, 5, 1, "PostInjection1Measurement1Delay"},
    {1, Any, 5, 2, "PostInjection1Measurement1DwellTime"},
    {2, Yes, 6, 0, "PreInjectionMeasurement1Delay"},
    {2, Yes, 6, 1, "PreInjectionMeasurement1DwellTime"},
    {2, Any, 7, 0, "VolumeOfReagent1Injection"},
    {2, Any, 7, 1, "PostInjection1Measurement1Delay"},
    {2, Any, 7, 2, "PostInjection1Measurement1DwellTime"},
    {2, Any, 8, 0, "VolumeOfReagent2Injection"},
    {2, Any, 8, 1, "PostInjection2Measurement1Delay"},
    {2, Any, 8, 2, "PostInjection2Measurement1DwellTime"},
};

// The largest value the editor's counter that receives a wizard row takes.
std::int32_t editorLimitOf(int page, int row) {
    // Goes from the wizard row through its transfer entry to the editor's numeric design. The
    // maximum is compared with the wizard's raw counter value, so both counters have to work in
    // the same unit.
    for (const Transfer& transfer : transfers)
        if (transfer.page == page && transfer.row == row)
            if (const ProtocolFormat::NumericDesign* design =
                    ProtocolFormat::FindNumericDesign(QString::fromLatin1(transfer.editorName)))
                return design->max;
    // A row without a transfer or a numeric design is treated as unlimited, since no 32-bit
    // counter value exceeds this.
    return std::numeric_limits<std::int32_t>::max();
}

using Texts = Wizard::Texts;

// clang-format off
const Wizard::CaptionKey captionKeys[] = {
    {"Me.Caption", {"Me"}},
    {"cmdBack", {"cmdBack"}},
    {"cmdQuit", {"cmdQuit"}},
    {"scmdNext", {"cmdNext"}, &Texts::scmdNext},
    {"scmdFinish", {}, &Texts::scmdFinish},
    {"lblWelcome", {"lblWelcome"}},
    {"lblHowManyInjectors", {"lblHowManyInjectors"}},
    {"lblMeasureBeforeInjection", {"lblMeasureBeforeInjection"}},
    {"sYes", {"optMeasurementBeforeInjection1"}},
    {"sNo", {"optMeasurementBeforeInjection0"}},
    {"lblParametersNoInjection", {"lblParametersNoInjection"}},
    {"sDelayBeforeStarting", {"lblNoInjectionLegend0"}},
    {"sIntegrationTime",
     {"lblNoInjectionLegend1", "lblBeforeSingleInjectionLegend1", "lblSingleInjectionLegend2",
      "lblBeforeTwoInjectionsLegend1", "lblFirstOfTwoInjectionsLegend2", "lblSecondInjectionLegend2"}},
    {"sNumberOfRuns", {"lblNoInjectionLegend2"}},
    {"sDelayBetweenRuns", {"lblNoInjectionLegend3"}},
    {"cmdResetParameters",
     {"cmdNoInjectionRestoreDefaultValues", "cmdBeforeSingleInjectionRestoreDefaultValues",
      "cmdSingleInjectionRestoreDefaultValues", "cmdBeforeTwoInjectionsRestoreDefaultValues",
      "cmdFirstOfTwoInjectionsRestoreDefaultValues", "cmdSecondInjectionRestoreDefaultValues"}},
    {"cmdAccept",
     {"cmdNoInjectionAccept0", "cmdNoInjectionAccept1", "cmdNoInjectionAccept2", "cmdNoInjectionAccept3",
      "cmdBeforeSingleInjectionAccept0", "cmdBeforeSingleInjectionAccept1",
      "cmdSingleInjectionAccept0", "cmdSingleInjectionAccept1", "cmdSingleInjectionAccept2",
      "cmdBeforeTwoInjectionsAccept0", "cmdBeforeTwoInjectionsAccept1",
      "cmdFirstOfTwoInjectionsAccept0", "cmdFirstOfTwoInjectionsAccept1", "cmdFirstOfTwoInjectionsAccept2",
      "cmdSecondInjectionAccept0", "cmdSecondInjectionAccept1", "cmdSecondInjectionAccept2"}},
    {"s0to999seconds",
     {"lblNoInjectionLimits0", "lblNoInjectionLimits3", "lblBeforeSingleInjectionLimits0",
      "lblBeforeTwoInjectionsLimits0"}},
    {"s0.4to999seconds",
     {"lblSingleInjectionLimits1", "lblFirstOfTwoInjectionsLimits1", "lblSecondInjectionLimits1"}},
    {"s0.5to10seconds",
     {"lblNoInjectionLimits1", "lblBeforeSingleInjectionLimits1", "lblSingleInjectionLimits2",
      "lblBeforeTwoInjectionsLimits1", "lblFirstOfTwoInjectionsLimits2", "lblSecondInjectionLimits2"}},
    {"s1to999", {"lblNoInjectionLimits2"}},
    {"lblParametersBeforeInjection", {"lblParametersBeforeInjection", "lblParametersBefore2Injection"}},
    {"sDelayBeforeMeasurement", {"lblBeforeSingleInjectionLegend0", "lblBeforeTwoInjectionsLegend0"}},
    {"lblSetParameters", {"lblSetParameters"}},
    {"lblWhichInjector", {"lblWhichInjector"}},
    {"lblInjector1", {"lblInjector1"}},
    {"lblInjector2", {"lblInjector2"}},
    {"sInjectorVolume", {"lblSingleInjectionLegend0"}},
    {"sDelayAfterInjection",
     {"lblSingleInjectionLegend1", "lblFirstOfTwoInjectionsLegend1", "lblSecondInjectionLegend1"}},
    {"s25to250microliters",
     {"lblSingleInjectionLimits0", "lblFirstOfTwoInjectionsLimits0", "lblSecondInjectionLimits0"}},
    {"lblFirstOfTwoInjections", {"lblFirstOfTwoInjections"}},
    {"sInjector1Volume", {"lblFirstOfTwoInjectionsLegend0"}},
    {"lblSecondInjection", {"lblSecondInjection"}},
    {"sInjector2Volume", {"lblSecondInjectionLegend0"}},
    {"lblSelectWells", {"lblSelectWells"}},
    {"lblSample", {"lblSample"}},
    {"cmdAllCells", {"cmdAllCells"}},
    {"cmdSaveProtocolAs", {"cmdSaveProtocolAs"}},
    {"sMakeSelection", {}, &Texts::sMakeSelection},
    {"sNumberOfInjectorsUnspecified", {}, &Texts::sNumberOfInjectorsUnspecified},
    {"sPreInjectionMeasurementUnspecified", {}, &Texts::sPreInjectionMeasurementUnspecified},
    {"sFinishSettingParameters", {}, &Texts::sFinishSettingParameters},
    {"sParameterValueSelectionIncomplete", {}, &Texts::sParameterValueSelectionIncomplete},
    {"sInjectorChoiceUnspecified", {}, &Texts::sInjectorChoiceUnspecified},
    {"sSelectSomeWells", {}, &Texts::sSelectSomeWells},
    {"sNoWellsAreSelected", {}, &Texts::sNoWellsAreSelected},
    {"sAreYouSureReQuitting", {}, &Texts::sAreYouSureReQuitting},
    {"sVerifyQuit", {}, &Texts::sVerifyQuit},
    {"sDelayBeyondOptionsLimit", {}, &Texts::sDelayBeyondOptionsLimit},
    {"sDelayTooLong", {}, &Texts::sDelayTooLong},
};
// clang-format on

QLabel* namedLabel(QWidget* parent, const QString& name, const QString& caption) {
    // The object name is the string by which captionKeys lists the control as a target, so
    // renaming a control means changing that table too.
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

QPushButton* namedButton(QWidget* parent, const QString& name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them, for instance moving on a page by accident.
    button->setAutoDefault(false);
    return button;
}

// A question's answers in one exclusive group; the last answer built is the
// invisible "not answered yet", selected at load.
template <std::size_t N>
void buildAnswers(QWidget* parent, const char* name, std::array<QRadioButton*, N>& answers,
                  std::initializer_list<std::pair<int, const char*>> visible, int hidden,
                  QBoxLayout* layout) {
    // The button group makes the answers exclusive, and its ids equal the array indexes. That
    // index is the answer itself: button 2 of the injector question means two injectors.
    auto* group = new QButtonGroup(parent);
    auto make = [&](int index, const char* caption) {
        auto* button = new QRadioButton(QString::fromUtf8(caption), parent);
        button->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(index));
        group->addButton(button, index);
        answers[index] = button;
        return button;
    };
    for (const auto& [index, caption] : visible)
        layout->addWidget(make(index, caption));
    // An exclusive group does not let the user clear its checked button, so "no answer" needs a
    // button of its own. Once a visible answer is chosen, the user cannot get back to this one.
    QRadioButton* unanswered = make(hidden, "");
    unanswered->setVisible(false);
    unanswered->setChecked(true);
}

// Returns the position of the first checked button. The callers still have to sort out the hidden
// button's index, which this function reports like any other.
int checkedIndex(std::span<QRadioButton* const> answers) {
    for (std::size_t i = 0; i < answers.size(); ++i)
        if (answers[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

} // namespace

// ---------------------------------------------------------------- instance

Wizard& Wizard::Instance() {
    // The pointer is stored before Form_Load() runs, so a call to Instance() made during loading
    // finds this window instead of building a second one.
    if (!theWizard()) {
        theWizard() = new frmProtocolCreationWizard;
        theWizard()->Form_Load();
    }
    return *theWizard();
}

bool Wizard::IsLoaded() {
    return !theWizard().isNull();
}

// For callers outside the dialog's own handlers, because it deletes the window on the spot. The
// slot is cleared first, so IsLoaded() is already false while the destructor runs, and unloading_
// keeps a late close event from starting another unload.
void Wizard::Unload() {
    if (frmProtocolCreationWizard* wizard = theWizard().data()) {
        theWizard() = nullptr;
        wizard->unloading_ = true;
        delete wizard;
    }
}

void Wizard::UnloadFromWithin() {
    // The window may be inside its own modal loop: it leaves the loop and
    // goes once control is back in the caller's.
    theWizard() = nullptr;
    // Must be set before done(), so that a close event arriving from here on is merely accepted.
    // With the slot already cleared, the next Instance() builds a fresh window even if this one
    // still waits for its deferred deletion.
    unloading_ = true;
    done(QDialog::Rejected);
    deleteLater();
}

// There is one switch for the whole program: a later call replaces the earlier function, and
// passing an empty one turns the notification off.
void Wizard::SetOptionsButtonSwitch(std::function<void(bool)> enable) {
    optionsButtonSwitch() = std::move(enable);
}

// The result code of exec() is dropped. How the dialog ended shows in tag_ and in IsLoaded(),
// which is false after Quit or the close box.
void Wizard::Showform() {
    // The modal loop ends when the window is hidden or unloaded; an unloaded
    // window is deleted later, never under its own running handler.
    exec();
}

// ---------------------------------------------------------------- building

std::span<const Wizard::RowDesign> Wizard::RowDesigns() {
    return rowDesigns;
}

std::span<const Wizard::CaptionKey> Wizard::CaptionKeys() {
    return captionKeys;
}

// Builds the injector question for the first page and the measurement question for any other
// number, so it is meant for the first two pages only.
QFrame* Wizard::buildQuestionPage(int page) {
    auto* frame = new QFrame;
    auto* layout = new QVBoxLayout(frame);
    if (page == NumberOfInjectorsPage) {
        lblWelcome = namedLabel(frame, QStringLiteral("lblWelcome"),
                                QStringLiteral("Welcome to the protocol setup wizard."));
        lblHowManyInjectors =
            namedLabel(frame, QStringLiteral("lblHowManyInjectors"),
                       QStringLiteral("For this protocol how many injectors do you wish to use?"));
        QFont font = lblWelcome->font();
        font.setBold(true);
        lblWelcome->setFont(font);
        layout->addWidget(lblWelcome);
        layout->addSpacing(12);
        layout->addWidget(lblHowManyInjectors);
        // Indexes 0 to 2 are the number of injectors; 3 is the hidden "not answered" button, which
        // NumberOfInjectors() turns into -1.
        buildAnswers(frame, "optNumberOfInjectors", optNumberOfInjectors_,
                     {{0, "0"}, {1, "1"}, {2, "2"}}, 3, layout);
    } else {
        lblMeasureBeforeInjection = namedLabel(frame, QStringLiteral("lblMeasureBeforeInjection"),
                                               QStringLiteral("Do you wish to measure your "
                                                              "microplate before automatically "
                                                              "injecting reagents?"));
        layout->addWidget(lblMeasureBeforeInjection);
        buildAnswers(frame, "optMeasurementBeforeInjection", optMeasurementBeforeInjection_,
                     {{0, "No"}, {1, "Yes"}}, 2, layout);
    }
    for (QLabel* label : frame->findChildren<QLabel*>())
        label->setWordWrap(true);
    layout->addStretch();
    return frame;
}

// Builds a page from the top down: heading, the injector choice on the single injection page only,
// one grid line for each matching row design, and the reset button. The controls are recorded in
// parameterPages_, through which the handlers reach them later by page and row.
QFrame* Wizard::buildParameterPage(int page, const char* name) {
    const QString part = QLatin1String(name);
    auto* frame = new QFrame;
    auto* layout = new QVBoxLayout(frame);
    ParameterPage& parameters = parameterPages_[page - NoInjectionPage];
    parameters.part = name;
    for (const PageDesign& design : parameterPageDesigns)
        if (design.page == page) {
            parameters.heading = namedLabel(frame, QLatin1String(design.heading),
                                            QString::fromUtf8(design.headingText));
            parameters.heading->setWordWrap(true);
            layout->addWidget(parameters.heading);
        }

    if (page == SingleInjectionPage) {
        lblWhichInjector = namedLabel(frame, QStringLiteral("lblWhichInjector"),
                                      QStringLiteral("Which injector would you like to use:"));
        layout->addWidget(lblWhichInjector);
        auto* answers = new QHBoxLayout;
        auto* group = new QButtonGroup(frame);
        // Here the hidden "not answered" button is index 0, unlike the two question pages where it
        // comes last, so that indexes 1 and 2 are the injector numbers.
        for (int index = 0; index < 3; ++index) {
            auto* button = new QRadioButton(frame);
            button->setObjectName(QStringLiteral("optChoiceOfInjector%1").arg(index));
            group->addButton(button, index);
            optChoiceOfInjector_[index] = button;
        }
        optChoiceOfInjector_[0]->setVisible(false);
        optChoiceOfInjector_[0]->setChecked(true);
        lblInjector1 =
            namedLabel(frame, QStringLiteral("lblInjector1"), QStringLiteral("Injector #1"));
        lblInjector2 =
            namedLabel(frame, QStringLiteral("lblInjector2"), QStringLiteral("Injector #2"));
        // The radio buttons carry no text of their own, and a plain label does not react to
        // clicks. The filter lets eventFilter() pass a press on the label to the button beside it.
        for (QLabel* label : {lblInjector1, lblInjector2})
            label->installEventFilter(this);
        answers->addWidget(optChoiceOfInjector_[1]);
        answers->addWidget(lblInjector1);
        answers->addSpacing(24);
        answers->addWidget(optChoiceOfInjector_[2]);
        answers->addWidget(lblInjector2);
        answers->addStretch();
        layout->addLayout(answers);
    }

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    // design.row places the controls in the grid and also serves later as the index into
    // parameters.rows, which is filled by appending. The designs of a page must therefore be
    // listed in row order from 0 without gaps, as page 5 does with volume 0, delay 1 and
    // integration time 2.
    for (const RowDesign& design : rowDesigns) {
        if (design.page != page)
            continue;
        const int row = design.row;
        ParameterRow controls{};
        controls.legend = namedLabel(frame, QStringLiteral("lbl%1Legend%2").arg(part).arg(row),
                                     QString::fromUtf8(design.legend));
        controls.legend->setWordWrap(true);
        controls.legend->setMinimumWidth(220);
        controls.value = namedLabel(frame, QLatin1String(design.valueLabel),
                                    QString::fromLatin1(design.initialText));
        controls.value->setFrameShape(QFrame::Panel);
        controls.value->setFrameShadow(QFrame::Sunken);
        controls.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        controls.value->setFixedWidth(64);
        // A tag marks a value that is shown in another unit than the counter holds. With
        // "1000,0.0" a counter at 1000 ms reads "1.0"; rows without a tag show the counter's
        // number as it is.
        if (design.displayTag)
            ::SetTag(controls.value, QString::fromLatin1(design.displayTag));
        controls.upd = new UpDownCounter(frame);
        controls.upd->setObjectName(QStringLiteral("upd%1ValueAdjuster%2").arg(part).arg(row));
        // The range is set before the value so that the starting value meets this row's limits,
        // for example 400 within 400 to 99000 for a delay after injection.
        controls.upd->SetMin(design.min);
        controls.upd->SetMax(design.max);
        controls.upd->SetIncrement(design.step);
        controls.upd->SetValue(design.initial);
        controls.limits = namedLabel(frame, QStringLiteral("lbl%1Limits%2").arg(part).arg(row),
                                     QString::fromUtf8(design.limits));
        controls.accept = namedButton(frame, QStringLiteral("cmd%1Accept%2").arg(part).arg(row),
                                      QStringLiteral("&Accept"));
        grid->addWidget(controls.legend, row, 0);
        grid->addWidget(controls.value, row, 1);
        grid->addWidget(controls.upd, row, 2);
        grid->addWidget(controls.limits, row, 3);
        grid->addWidget(controls.accept, row, 4);
        // Connected only after the starting value is set. The handler indexes parameters.rows, and
        // this row is appended a few lines further down, so a signal from the SetValue above would
        // reach past the end. Page and row are captured by value because both variables are gone
        // when the signal comes.
        connect(controls.upd, &UpDownCounter::ValueChanged, this,
                [this, page, row] { updValueAdjuster_Change(page, row); });
        connect(controls.accept, &QPushButton::clicked, this,
                [this, page, row] { cmdAccept_Click(page, row); });
        parameters.rows.push_back(controls);
    }
    grid->setColumnStretch(3, 1);
    layout->addSpacing(8);
    layout->addLayout(grid);
    layout->addStretch();
    parameters.reset = namedButton(frame, QStringLiteral("cmd%1RestoreDefaultValues").arg(part),
                                   QStringLiteral("Reset values for these parameters."));
    connect(parameters.reset, &QPushButton::clicked, this,
            [this, page] { cmdRestoreDefaultValues_Click(page); });
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(parameters.reset);
    resetRow->addStretch();
    layout->addLayout(resetRow);
    return frame;
}

frmProtocolCreationWizard::frmProtocolCreationWizard(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmProtocolCreationWizard"));
    setWindowTitle(QStringLiteral("Create a new protocol"));
    setModal(true);
    // Fallback captions for the button that changes between Next and Finish. They stay in force
    // when Form_Load() skips the translation.
    texts_.scmdNext = QStringLiteral("&Next");
    texts_.scmdFinish = QStringLiteral("&Finish");

    auto* layout = new QVBoxLayout(this);
    // Ties the dialog to its layout's size hint, so the user cannot resize it and it follows
    // changes in the content.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    fraWizardsArea = new QStackedWidget(this);
    fraWizardsArea->setObjectName(QStringLiteral("fraWizards"));
    layout->addWidget(fraWizardsArea);

    // Pages are numbered from 1 and stored from 0, so page p sits in pages_[p - 1]. Parameter
    // pages have a second numbering that starts at NoInjectionPage, used for parameterPages_ and
    // accepted_.
    for (int page = 1; page <= PageCount; ++page) {
        QFrame* frame = nullptr;
        if (page <= MeasurementBeforeInjectionPage) {
            frame = buildQuestionPage(page);
        } else if (page < WellSelectionPage) {
            frame = buildParameterPage(page, parameterPageDesigns[page - NoInjectionPage].part);
        } else {
            frame = new QFrame;
            auto* wells = new QVBoxLayout(frame);
            fraSelectWells = new WellMap(frame);
            wells->addWidget(fraSelectWells);
            cmdSaveProtocolAs = namedButton(frame, QStringLiteral("cmdSaveProtocolAs"),
                                            QStringLiteral("&Save Protocol as..."));
            auto* saveRow = new QHBoxLayout;
            saveRow->addStretch();
            saveRow->addWidget(cmdSaveProtocolAs);
            wells->addLayout(saveRow);
            connect(cmdSaveProtocolAs, &QPushButton::clicked, this,
                    &Wizard::cmdSaveProtocolAs_Click);
        }
        // A shown page has neither border nor caption.
        frame->setFrameShape(QFrame::NoFrame);
        frame->setObjectName(QLatin1String(pageNames[page - 1]));
        pages_[page - 1] = frame;
        fraWizardsArea->addWidget(frame);
    }
    // These three pointers are borrowed from the well map, which is built in the last pass of the
    // loop; reading them any earlier would follow an unset pointer.
    lblSelectWells = fraSelectWells->lblSelectWells;
    lblSelectWells->setText(QStringLiteral("Select the wells you wish to measure."));
    cmdAllCells = fraSelectWells->cmdAllCells;
    lblSample = fraSelectWells->lblSample;

    auto* buttons = new QHBoxLayout;
    cmdBack = namedButton(this, QStringLiteral("cmdBack"), QStringLiteral("&Back"));
    cmdQuit = namedButton(this, QStringLiteral("cmdQuit"), QStringLiteral("&Quit"));
    cmdNext = namedButton(this, QStringLiteral("cmdNext"), QStringLiteral("&Next"));
    buttons->addWidget(cmdBack);
    buttons->addStretch();
    buttons->addWidget(cmdQuit);
    buttons->addStretch();
    buttons->addWidget(cmdNext);
    layout->addLayout(buttons);
    connect(cmdBack, &QPushButton::clicked, this, &Wizard::cmdBack_Click);
    connect(cmdQuit, &QPushButton::clicked, this, &Wizard::cmdQuit_Click);
    connect(cmdNext, &QPushButton::clicked, this, &Wizard::cmdNext_Click);

    fraWizardsArea->setCurrentWidget(pages_[0]);
    // The size hint of a stacked widget covers all of its pages, not just the current one. This
    // floor is thus the width of the widest page with its design captions.
    fraWizardsArea->setMinimumWidth(fraWizardsArea->sizeHint().width());
}

// ---------------------------------------------------------------- load, activation

void Wizard::Form_Load() {
    // An empty tag makes the next show count as the first activation.
    tag_.clear();
    // A window created before the translation service has started keeps its
    // design captions.
    if (!modXlate::TranslationsWorkbookName.isEmpty())
        TranslateCaptions();
    // Comes after the translation, which may have replaced the stored text.
    cmdNext->setText(texts_.scmdNext);
    // The size has to be settled before centring, since translated captions can change it and the
    // position below is computed from width and height.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Adding the screen's origin matters when it is not at zero. On a screen 1920 wide
        // starting at 0, a window 600 wide is placed at x = 660.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void Wizard::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Form_Activate();
}

void Wizard::Form_Activate() {
    // Only the first activation starts the wizard; later ones (after a
    // message box, say) leave everything as it is.
    if (!tag_.isEmpty())
        return;
    // Sets up the opening page and clears the wells. Answers and parameter values are not touched;
    // they still stand as the constructor left them. If the window is hidden and shown again, the
    // tag is no longer empty and it resumes on the page where it was.
    currentPage_ = NumberOfInjectorsPage;
    fraWizardsArea->setCurrentWidget(pages_[0]);
    cmdBack->setEnabled(false);
    for (int k = 0; k < WellMap::Wells; ++k)
        fraSelectWells->SetSelected(k, false);
    tag_ = ActiveTag;
}

// ---------------------------------------------------------------- answers

int Wizard::NumberOfInjectors() const {
    // The hidden button has index 3 and comes out as -1, as does a group with nothing checked.
    // Callers test for a negative result.
    const int index = checkedIndex(optNumberOfInjectors_);
    return index >= 0 && index <= 2 ? index : -1;
}

int Wizard::MeasurementBeforeInjection() const {
    const int index = checkedIndex(optMeasurementBeforeInjection_);
    return index == No || index == Yes ? index : -1;
}

// Unlike the other two questions, 0 is not an answer here: it is the hidden button and is reported
// as -1.
int Wizard::ChoiceOfInjector() const {
    const int index = checkedIndex(optChoiceOfInjector_);
    return index == 1 || index == 2 ? index : -1;
}

QString Wizard::ProtocolKind() const {
    // Takes the first entry that fits, for example one injector with a measurement before
    // injection gives "BeforeAndAfterInjection". The result is empty if the answers fit no entry,
    // as when the number of injectors is unanswered.
    for (const Kind& kind : kinds)
        if (kind.injectors == NumberOfInjectors() &&
            matches(kind.measureBefore, MeasurementBeforeInjection()))
            return QLatin1String(kind.kind);
    return {};
}

// ---------------------------------------------------------------- page flow

void Wizard::ShowPage(int page) {
    // Entering a parameter page locks it again from its first row, so its rows must be accepted
    // anew even if they were accepted on an earlier visit. The values themselves are kept.
    if (page >= NoInjectionPage && page <= SecondInjectionPage)
        InitializePage(page);
    else if (page == WellSelectionPage)
        cmdNext->setText(texts_.scmdFinish);
    // No step leads forward to the first page, so whatever page is shown here has one before it.
    cmdBack->setEnabled(true);
    currentPage_ = static_cast<std::int16_t>(page);
    fraWizardsArea->setCurrentWidget(pages_[page - 1]);
}

// Checks the current page first and moves only if it is complete. The answers needed to choose the
// next step are therefore present when the table is searched.
void Wizard::cmdNext_Click() {
    auto message = [](const QString& prompt, const QString& title) {
        ui::MsgBox(prompt, ui::vbOKOnly, title);
    };
    const int page = currentPage_;
    switch (page) {
    case NumberOfInjectorsPage:
        if (NumberOfInjectors() < 0) {
            message(texts_.sMakeSelection, texts_.sNumberOfInjectorsUnspecified);
            return;
        }
        break;
    case MeasurementBeforeInjectionPage:
        if (MeasurementBeforeInjection() < 0) {
            message(texts_.sMakeSelection, texts_.sPreInjectionMeasurementUnspecified);
            return;
        }
        break;
    case WellSelectionPage:
        // The last page has no step of its own. If no well is selected, ChooseTemplate() has
        // already told the user, and the dialog stays open. The tag is set before done() so that
        // the outcome is in place when the modal loop returns.
        if (ChooseTemplate()) {
            tag_ = FinishTag;
            done(QDialog::Accepted);
        }
        return;
    // Parameter pages end up here. The injector choice is checked before the rows, so a page
    // lacking both reports the missing injector first.
    default:
        if (page == SingleInjectionPage && ChoiceOfInjector() < 0) {
            message(texts_.sMakeSelection, texts_.sInjectorChoiceUnspecified);
            return;
        }
        if (!PageAccepted(page)) {
            message(texts_.sFinishSettingParameters, texts_.sParameterValueSelectionIncomplete);
            return;
        }
        break;
    }
    for (const Step& step : steps)
        if (step.from == page && matches(step.injectors, NumberOfInjectors()) &&
            matches(step.measureBefore, MeasurementBeforeInjection())) {
            ShowPage(step.to);
            return;
        }
}

void Wizard::cmdBack_Click() {
    const int page = currentPage_;
    if (page == NumberOfInjectorsPage)
        return;
    // The first page is the fallback if no step leads to the current one. Under a "No" to the
    // measurement question, going back from the first of two injections finds the question page;
    // under "Yes" it finds the page before two injections.
    int previous = NumberOfInjectorsPage;
    for (const Step& step : steps)
        if (step.to == page && matches(step.injectors, NumberOfInjectors()) &&
            matches(step.measureBefore, MeasurementBeforeInjection())) {
            previous = step.from;
            break;
        }
    // Undoes the Finish caption that ShowPage() put on the button when the well page was entered.
    if (page == WellSelectionPage)
        cmdNext->setText(texts_.scmdNext);
    // There is nothing before the first page. A parameter page gone back to is locked from its
    // first row again, just as when it is entered forwards; the measurement question needs neither
    // treatment.
    if (previous == NumberOfInjectorsPage)
        cmdBack->setEnabled(false);
    else if (previous >= NoInjectionPage && previous <= SecondInjectionPage)
        InitializePage(previous);
    currentPage_ = static_cast<std::int16_t>(previous);
    fraWizardsArea->setCurrentWidget(pages_[previous - 1]);
}

// ---------------------------------------------------------------- parameter rows

bool Wizard::RowActive(int page, int row) const {
    // A row counts as active only if all five controls are enabled. In Qt isEnabled() also takes
    // the parents into account, so a row on a disabled page reads as inactive.
    const ParameterRow& r = Parameters(page).rows[row];
    return r.upd->isEnabled() && r.accept->isEnabled() && r.limits->isEnabled() &&
           r.legend->isEnabled() && r.value->isEnabled();
}

void Wizard::SetRowActive(int page, int row, bool active) {
    const ParameterRow& r = Parameters(page).rows[row];
    for (QWidget* control : {static_cast<QWidget*>(r.upd), static_cast<QWidget*>(r.accept),
                             static_cast<QWidget*>(r.limits), static_cast<QWidget*>(r.legend),
                             static_cast<QWidget*>(r.value)})
        control->setEnabled(active);
}

// Puts a page at the start of its sequence: the first row open, the others locked, nothing
// accepted. It assumes at least one row and leaves the counter values alone.
void Wizard::InitializePage(int page) {
    const auto rows = static_cast<int>(Parameters(page).rows.size());
    SetRowActive(page, 0, true);
    for (int row = 1; row < rows; ++row)
        SetRowActive(page, row, false);
    accepted_[page - NoInjectionPage] = false;
}

// Accepting a row locks it and opens the next; accepting the last one marks the page complete,
// which Next requires. On the no injection page this means rows 0, 1, 2 and 3 in turn.
void Wizard::cmdAccept_Click(int page, int index) {
    const ParameterRow& row = Parameters(page).rows[index];
    // The options editor's counter that receives the value would cut a
    // longer delay before measurement down to its own limit without a word.
    if (row.upd->Value() > editorLimitOf(page, index)) {
        // Returning here leaves the row open so that the user can lower the value. A delay of 120
        // s is held as 120000 ms and is refused where the editor takes at most 99.9 s, that is
        // 99900 ms.
        ui::MsgBox(texts_.sDelayBeyondOptionsLimit, ui::vbOKOnly, texts_.sDelayTooLong);
        return;
    }
    SetRowActive(page, index, false);
    if (index + 1 < static_cast<int>(Parameters(page).rows.size()))
        SetRowActive(page, index + 1, true);
    else
        accepted_[page - NoInjectionPage] = true;
}

// Resets every row of the page, including locked ones, and discards what was accepted. The
// injector choice on the single injection page is not a row and stays as it is.
void Wizard::cmdRestoreDefaultValues_Click(int page) {
    const ParameterPage& parameters = Parameters(page);
    for (const RowDesign& design : rowDesigns) {
        if (design.page != page)
            continue;
        const ParameterRow& row = parameters.rows[design.row];
        row.value->setEnabled(true);
        row.upd->setEnabled(true);
        row.upd->SetValue(design.reset);
    }
    // Has to come last: the loop has enabled the value and counter of each row, and this locks all
    // but the first again.
    InitializePage(page);
}

// Runs on each change of a counter and keeps the label beside it in step. Whether the label has a
// tag decides between the plain number, such as 100 for a volume, and the scaled text.
void Wizard::updValueAdjuster_Change(int page, int index) {
    const ParameterRow& row = Parameters(page).rows[index];
    if (TagOf(row.value).isEmpty())
        row.value->setText(QString::number(row.upd->Value()));
    else
        ShowAdjustedValue(*row.upd, *row.value);
}

// The scale and format are read from the label's own tag on each call, so no table lookup is
// needed. With the tag "1000,0.0" a counter at 1500 shows "1.5".
void Wizard::ShowAdjustedValue(const UpDownCounter& counter, QLabel& label) {
    const NumericParameterSpec spec = NumericParameterSpec::OfDisplayTag(TagOf(&label));
    label.setText(spec.TextOf(counter.Value()));
}

// ---------------------------------------------------------------- template and transfer

bool Wizard::ChooseTemplate() {
    // The search stops at the first selected well; a single one is enough.
    bool anySelected = false;
    for (int k = 0; k < WellMap::Wells && !anySelected; ++k)
        anySelected = fraSelectWells->IsSelected(k);
    if (!anySelected) {
        ui::MsgBox(texts_.sSelectSomeWells, ui::vbOKOnly, texts_.sNoWellsAreSelected);
        return false;
    }
    const QDir folder(QDir(basic::AppPath()).filePath(QStringLiteral("Templates/New")));
    // Leaves the template's name and full path in modExcel for whoever opens the workbook; nothing
    // is opened here. Two injectors without a prior measurement give "AfterBothInjections.xlt" in
    // the Templates/New folder under the program's path.
    modExcel::WorkbookName = ProtocolKind() + QStringLiteral(".xlt");
    modExcel::WorkbookPath = folder.filePath(modExcel::WorkbookName);
    // Reached only when a template has been set, so an attempt with no well selected leaves the
    // options button as it was.
    if (optionsButtonSwitch())
        optionsButtonSwitch()(false);
    return true;
}

// Ends the dialog just as Finish does, with the same check for wells and the same template; only
// the tag differs, and by it the two outcomes can be told apart.
void Wizard::cmdSaveProtocolAs_Click() {
    if (ChooseTemplate()) {
        tag_ = SaveProtocolAsTag;
        done(QDialog::Accepted);
    }
}

// Writes only the counters that belong to the current answers. With one injector and no prior
// measurement these are the injector choice and the three rows of the single injection page, while
// the editor's pre-injection counters keep what they held.
void Wizard::CopyWizardParametersIntoTabBox() {
    frmNewOptions& editor = frmNewOptions::Instance();
    const int injectors = NumberOfInjectors();
    const int measureBefore = MeasurementBeforeInjection();
    for (const Transfer& transfer : transfers) {
        if (transfer.injectors != injectors || !matches(transfer.measureBefore, measureBefore))
            continue;
        const QString name = QLatin1String(transfer.editorName);
        if (transfer.page == InjectorChoice) {
            ChoiceGroup* choice = editor.Choice(name);
            // Anything but injector 1 becomes 2, even an unanswered choice. Next does not leave
            // the single injection page without a choice, so that case does not arise on the
            // normal path.
            choice->upd->SetValue(ChoiceOfInjector() == 1 ? 1 : 2);
            choice->ShowValue();
            continue;
        }
        const std::int32_t value = Parameters(transfer.page).rows[transfer.row].upd->Value();
        // The raw counter value is passed on without conversion. Accept has already checked it
        // against the maximum of this same editor counter, which keeps the editor from shortening
        // it.
        editor.Numeric(name)->upd->SetValue(value);
    }
    // Copies both states, so wells selected in the editor but not in the wizard are deselected.
    for (int k = 0; k < WellMap::Wells; ++k)
        editor.fraSelectWells->SetSelected(k, fraSelectWells->IsSelected(k));
}

// ---------------------------------------------------------------- quit and close

void Wizard::cmdQuit_Click() {
    // Any reply other than Yes leaves the wizard on its page with its values intact.
    if (ui::MsgBox(texts_.sAreYouSureReQuitting, ui::vbYesNo, texts_.sVerifyQuit) == ui::vbYes)
        UnloadFromWithin();
}

void Wizard::closeEvent(QCloseEvent* event) {
    // The close box ends the wizard at once, without a question and without
    // a template.
    if (!unloading_ && !QCoreApplication::closingDown())
        UnloadFromWithin();
    // The base handler is deliberately not called: QDialog's own closeEvent goes through reject(),
    // which in this class asks the Quit question.
    event->accept();
}

// QDialog would simply hide the window here. Since done() does not pass through reject(), the
// done() call made while quitting does not bring up the question a second time.
void Wizard::reject() {
    // Escape asks as Quit does.
    cmdQuit_Click();
}

bool Wizard::eventFilter(QObject* watched, QEvent* event) {
    // The injector labels choose their injector as the buttons beside them.
    if (event->type() == QEvent::MouseButtonPress) {
        // click() acts as a press on the radio button itself, so the group clears the other
        // choice. The event is not consumed but passed on to the base class below.
        if (watched == lblInjector1 && optChoiceOfInjector_[1]->isEnabled())
            optChoiceOfInjector_[1]->click();
        else if (watched == lblInjector2 && optChoiceOfInjector_[2]->isEnabled())
            optChoiceOfInjector_[2]->click();
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- texts

void Wizard::TranslateCaptions() {
    // The block must be selected and initialised before any text is fetched, and is ended once the
    // whole table has been worked through.
    modXlate::SelectBlock(QStringLiteral("frmProtocolCreationWizard"));
    modXlate::InitializeBlock();
    QString text;
    for (const CaptionKey& entry : captionKeys) {
        // A key the block lacks gives the empty text, assigned all the same.
        modXlate::GetText(QLatin1String(entry.key), text);
        // An entry may store its text, set captions, or do both. The Next caption does both,
        // because the button has to get it back after having read Finish; a message text is only
        // stored.
        if (entry.stored)
            texts_.*entry.stored = text;
        // One key can serve many controls: the integration time legend goes to six labels, one on
        // each parameter page.
        for (const char* target : entry.targets)
            SetCaptionOf(*this, QLatin1String(target), text);
    }
    modXlate::EndBlock();
}
