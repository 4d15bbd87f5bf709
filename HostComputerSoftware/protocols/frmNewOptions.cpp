/*
 * Builds and runs the single window in which a protocol's plate setup and run options are edited.
 * The constructor makes the pointer labels first, then the tab pages, whose numeric and choice
 * controls come from design records looked up by name. bindMembers then copies the control
 * pointers into named members, and only after that are the sensor choices tied to the frames they
 * govern. Instance() creates the window on first use and runs Form_Load, which centres it and
 * fetches the translated texts. Cancel, Escape and the title bar set a tag and hide the window, so
 * it keeps its state until Unload() deletes it.
 */
#include "protocols/frmNewOptions.h"

#include "core/modXlate.h"
#include "protocols/Captions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Holds the one window. A QPointer turns null by itself when its object is deleted, so after
// Unload() the next Instance() call builds a new window instead of handing out a dead pointer.
QPointer<frmNewOptions>& theEditor() {
    static QPointer<frmNewOptions> editor;
    return editor;
}

// The minimum width and the sunken frame keep the label visible as a field even while its text is
// empty. The parent given here is temporary, because pointerRow later moves the label to its page.
QLabel* pointerLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setMinimumWidth(110);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    return label;
}

// The object name is more than a debugging aid: bindMembers finds some of these widgets again
// through findChild with the same name.
QLabel* namedLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton* namedButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Without a caption the frame has no title and serves purely as a container that can be shown or
// hidden as a whole.
QGroupBox* namedFrame(QWidget* parent, const char* name, const QString& caption = {}) {
    auto* frame = new QGroupBox(caption, parent);
    frame->setObjectName(QLatin1String(name));
    return frame;
}

// Creates an edit box that stays hidden: it is never put into a layout and only stores a layout
// setting as text. LayoutBox() finds it by the object name set here, so that name must match the
// control name in ProtocolFormat::LayoutNames().
QLineEdit* layoutBox(QWidget* parent, const char* name) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setVisible(false);
    return box;
}

// A column of frames, top-aligned.
QVBoxLayout* column(QBoxLayout* row) {
    // The new layout has no parent until addLayout hands it to the row. Columns made this way all
    // get stretch 1, so they compete for the spare width on equal terms.
    auto* layout = new QVBoxLayout;
    row->addLayout(layout, 1);
    return layout;
}

// Design captions of the numeric members' labels (the translated texts
// replace most of them when the window loads).
const char* designCaption(QStringView name) {
    struct Caption {
        const char* name;
        const char* caption;
    };
    // Static, so the table is set up once and the returned pointers stay valid after the call.
    static const Caption captions[] = {
        {"IncubationDelay", "delay before first run, sec."},
        {"NumberOfRuns", "number of runs"},
        {"DelayBetweenRuns", "delay between runs, sec."},
        {"PreInjectionMeasurement1Delay", "delay before measurement, sec."},
        {"PreInjectionMeasurement1DwellTime", "integration time, sec."},
        {"PreInjectionMeasurement2Delay", "delay before second measurement, sec."},
        {"PreInjectionMeasurement2DwellTime", "second integration time, sec."},
        {"PreInjection1Delay", "delay before injection, sec."},
        {"VolumeOfReagent1Injection", "injection volume, uL"},
        {"PostInjection1Measurement1Delay", "delay between injection and measurement, sec."},
        {"PostInjection1Measurement1DwellTime", "integration time, sec."},
        {"PostInjection1Measurement2Delay", "delay before second measurement, sec."},
        {"PostInjection1Measurement2DwellTime", "second integration time, sec."},
        {"PreInjection2Delay", "delay before injection, sec."},
        {"VolumeOfReagent2Injection", "injection volume, uL"},
        {"PostInjection2Measurement1Delay", "delay between injection and measurement, sec."},
        {"PostInjection2Measurement1DwellTime", "integration time, sec."},
        {"PostInjection2Measurement2Delay", "delay before second measurement, sec."},
        {"PostInjection2Measurement2DwellTime", "second integration time, sec."},
    };
    for (const Caption& caption : captions)
        if (name == QLatin1String(caption.name))
            return caption.caption;
    // A name outside the table gives an empty caption rather than null, so the caller can convert
    // the result without a check.
    return "";
}

// Frame captions of the three run options; they are not translated.
const char* runOptionFrameCaption(QStringView name) {
    // The other numeric parameters fall through to the empty string, which leaves their frames
    // untitled.
    if (name == QLatin1String("IncubationDelay"))
        return "Incubation";
    if (name == QLatin1String("NumberOfRuns"))
        return "Repetition";
    if (name == QLatin1String("DelayBetweenRuns"))
        return "Repetition delay";
    return "";
}

using Texts = frmNewOptions::Texts;

// clang-format off
const frmNewOptions::CaptionKey captionKeys[] = {
    {"Me.Caption", {"Me"}},
    {"cmdApplyChanges", {"cmdApplyChanges"}},
    {"cmdSaveProtocolAs", {"cmdSaveProtocolAs"}},
    {"lblDefaultsWereUsed", {"lblDefaultsWereUsed"}},
    {"lblErrorsWereFixed", {"lblErrorsWereFixed"}},
    {"cmdCancel", {"cmdCancel"}},
    {"SSTabAllOptions0", {"SSTabAllOptions#0"}},
    {"SSTabAllOptions1", {"SSTabAllOptions#1"}},
    {"lblIncubationDelay", {"lblIncubationDelay"}},
    {"lblNumberOfRuns", {"lblNumberOfRuns"}},
    {"lblDelayBetweenRuns", {"lblDelayBetweenRuns"}},
    {"fraChoiceOfSingleInjector", {"fraChoiceOfSingleInjector"}},
    {"lblSelectWells", {"lblSelectWells"}},
    {"cmdAllCells", {"cmdAllCells"}},
    {"lblSample", {"lblSample"}},
    {"lblPreInjectionMeasurement1Delay", {"lblPreInjectionMeasurement1Delay"},
     &Texts::lblPreInjectionMeasurement1Delay},
    {"lblPreInjectionMeasurement1DwellTime",
     {"lblPreInjectionMeasurement1DwellTime", "lblPostInjection1Measurement1DwellTime",
      "lblPostInjection2Measurement1DwellTime"},
     &Texts::lblMeasurement1DwellTime},
    {"sKineticslblPostInjection1Measurement1DwellTime", {},
     &Texts::sKineticslblPostInjection1Measurement1DwellTime},
    {"fraPreInjectionMeasurement1ModeOfReporting",
     {"fraPreInjectionMeasurement1ModeOfReporting", "fraPostInjection1Measurement1ModeOfReporting",
      "fraPostInjection2Measurement1ModeOfReporting"}},
    {"optPreInjectionMeasurement1ModeOfReporting0",
     {"optPreInjectionMeasurement1ModeOfReporting0", "optPreInjectionMeasurement2ModeOfReporting0",
      "optPostInjection1Measurement1ModeOfReporting0", "optPostInjection1Measurement2ModeOfReporting0",
      "optPostInjection2Measurement1ModeOfReporting0", "optPostInjection2Measurement2ModeOfReporting0"}},
    {"optPreInjectionMeasurement1ModeOfReporting1",
     {"optPreInjectionMeasurement1ModeOfReporting1", "optPreInjectionMeasurement2ModeOfReporting1",
      "optPostInjection1Measurement1ModeOfReporting1", "optPostInjection1Measurement2ModeOfReporting1",
      "optPostInjection2Measurement1ModeOfReporting1", "optPostInjection2Measurement2ModeOfReporting1"}},
    {"lblPreInjectionMeasurement2Delay",
     {"lblPreInjectionMeasurement2Delay", "lblPostInjection1Measurement2Delay",
      "lblPostInjection2Measurement2Delay"}},
    {"lblPreInjectionMeasurement2DwellTime",
     {"lblPreInjectionMeasurement2DwellTime", "lblPostInjection1Measurement2DwellTime",
      "lblPostInjection2Measurement2DwellTime"}},
    {"fraPreInjectionMeasurement2ModeOfReporting",
     {"fraPreInjectionMeasurement2ModeOfReporting", "fraPostInjection1Measurement2ModeOfReporting",
      "fraPostInjection2Measurement2ModeOfReporting"}},
    {"fraSensorsMakingPreInjectionMeasurement",
     {"fraSensorsMakingPreInjectionMeasurement", "fraSensorsMakingPostInjection1Measurement",
      "fraSensorsMakingPostInjection2Measurement"}},
    {"optSensorsMakingPreInjectionMeasurement1",
     {"optSensorsMakingPreInjectionMeasurement1", "optSensorsMakingPostInjection1Measurement1",
      "optSensorsMakingPostInjection2Measurement1"}},
    {"optSensorsMakingPreInjectionMeasurement5",
     {"optSensorsMakingPreInjectionMeasurement5", "optSensorsMakingPostInjection1Measurement5",
      "optSensorsMakingPostInjection2Measurement5"}},
    {"optSensorsMakingPreInjectionMeasurement3",
     {"optSensorsMakingPreInjectionMeasurement3", "optSensorsMakingPostInjection1Measurement3",
      "optSensorsMakingPostInjection2Measurement3"}},
    {"optSensorsMakingPreInjectionMeasurement2",
     {"optSensorsMakingPreInjectionMeasurement2", "optSensorsMakingPostInjection1Measurement2",
      "optSensorsMakingPostInjection2Measurement2"}},
    {"optSensorsMakingPreInjectionMeasurement6",
     {"optSensorsMakingPreInjectionMeasurement6", "optSensorsMakingPostInjection1Measurement6",
      "optSensorsMakingPostInjection2Measurement6"}},
    {"optSensorsMakingPreInjectionMeasurement7",
     {"optSensorsMakingPreInjectionMeasurement7", "optSensorsMakingPostInjection1Measurement7"}},
    {"fraPostInjection1RateOfMeasurements", {"fraPostInjection1RateOfMeasurements"}},
    {"optPostInjection1RateOfMeasurements0", {"optPostInjection1RateOfMeasurements0"}},
    {"optPostInjection1RateOfMeasurements1", {"optPostInjection1RateOfMeasurements1"}},
    {"optPostInjection1RateOfMeasurements2", {"optPostInjection1RateOfMeasurements2"}},
    {"optPostInjection1RateOfMeasurements3", {"optPostInjection1RateOfMeasurements3"}},
    {"optPostInjection1RateOfMeasurements4", {"optPostInjection1RateOfMeasurements4"}},
    {"optPostInjection1RateOfMeasurements5", {"optPostInjection1RateOfMeasurements5"}},
    {"lblPreInjection1Delay", {"lblPreInjection1Delay", "lblPreInjection2Delay"}},
    {"lblVolumeOfReagent1Injection", {"lblVolumeOfReagent1Injection", "lblVolumeOfReagent2Injection"}},
    {"lblDurationOfReagent1Injection",
     {"lblDurationOfReagent1Injection", "lblDurationOfReagent2Injection"}},
    {"lblPostInjection1Measurement1Delay",
     {"lblPostInjection1Measurement1Delay", "lblPostInjection2Measurement1Delay"},
     &Texts::lblPostInjection1Measurement1Delay},
    {"sKineticslblPostInjection1Measurement1Delay", {},
     &Texts::sKineticslblPostInjection1Measurement1Delay},
    {"sKineticslblPreInjectionMeasurement1Delay", {},
     &Texts::sKineticslblPreInjectionMeasurement1Delay},
    {"SSTabRunOptions2", {"SSTabRunOptions#2"}},
    {"sMeasurementBeforeInjection", {}, &Texts::sMeasurementBeforeInjection},
    {"sInjection1", {}, &Texts::sInjection1},
    {"sInjection", {}, &Texts::sInjection},
    {"sMeasurementBeforeInjection1", {}, &Texts::sMeasurementBeforeInjection1},
    {"sSelectDifferentWorkbook", {}, &Texts::sSelectDifferentWorkbook},
    {"sLuminometryWorkbookSelected", {}, &Texts::sLuminometryWorkbookSelected},
    {"sWorkbookSelected", {}, &Texts::sWorkbookSelected},
    {"sWorkbookNoStorage", {}, &Texts::sWorkbookNoStorage},
    {"sNoMeasurementInThatTime", {}, &Texts::sNoMeasurementInThatTime},
    {"sPleaseChangeOneParameter", {}, &Texts::sPleaseChangeOneParameter},
    {"sIncompatibleParameterSettings", {}, &Texts::sIncompatibleParameterSettings},
    {"sInjectionVolumeExceeds", {}, &Texts::sInjectionVolumeExceeds},
    {"sReselectInjectionVolume", {}, &Texts::sReselectInjectionVolume},
    {"sInjectedVolumeExceeded", {}, &Texts::sInjectedVolumeExceeded},
    {"sInvalidWorkbookFormat", {}, &Texts::sInvalidWorkbookFormat},
    {"sChooseProtocolToAdd", {}, &Texts::sChooseProtocolToAdd},
    {"sChooseProtocolToReplace", {}, &Texts::sChooseProtocolToReplace},
    {"sAnyProtocolWorkbook", {}, &Texts::sAnyProtocolWorkbook},
    {"sNoDefaultFolderForWorkbookSelection", {}, &Texts::sNoDefaultFolderForWorkbookSelection},
    {"sNoDefaultFolderForWorkbookSaving", {}, &Texts::sNoDefaultFolderForWorkbookSaving},
    {"lblSuperProtocol", {"lblSuperProtocol"}},
    {"lblSuperProtocolNoSuchFile", {"lblSuperProtocolNoSuchFile"}},
    {"lstSuperProtocol.ToolTipText", {"lstSuperProtocol.ToolTipText"}},
    {"cmdSuperProtocolInsert", {"cmdSuperProtocolInsert"}},
    {"cmdSuperProtocolInsert.ToolTipText", {"cmdSuperProtocolInsert.ToolTipText"}},
    {"cmdSuperProtocolReplace", {"cmdSuperProtocolReplace"}},
    {"cmdSuperProtocolReplace.ToolTipText", {"cmdSuperProtocolReplace.ToolTipText"}},
    {"cmdSuperProtocolCut", {"cmdSuperProtocolCut"}},
    {"cmdSuperProtocolCut.ToolTipText", {"cmdSuperProtocolCut.ToolTipText"}},
    {"cmdSuperProtocolPaste", {"cmdSuperProtocolPaste"}},
    {"cmdSuperProtocolPaste.ToolTipText", {"cmdSuperProtocolPaste.ToolTipText"}},
    {"SaveAs_DialogTitle", {}, &Texts::SaveAs_DialogTitle},
    {"SaveAs_Filter", {}, &Texts::SaveAs_Filter},
    {"SaveProtocolAs_DialogTitle", {}, &Texts::SaveProtocolAs_DialogTitle},
    {"sNotSaved", {}, &Texts::sNotSaved},
    {"sError", {}, &Texts::sError},
    {"sSaveProtocolAsTemplate", {}, &Texts::sSaveProtocolAsTemplate},
    {"sSaveAsTemplateOrWorkbook", {}, &Texts::sSaveAsTemplateOrWorkbook},
    {"sWellsNotMarked", {}, &Texts::sWellsNotMarked},
};
// clang-format on

// Twips per screen pixel: the window is centred in whole twips.
constexpr int TwipsPerPixel = 15;

// The sensor groups: their measurement's kinetic and second-measurement
// frames, the two labels whose wording changes and the integration-time
// counter whose maximum changes (none after the second injection).
struct SensorDependents {
    // Null for the second injection, which has no kinetic mode. SensorsClick tests this pointer
    // before it takes the kinetic branch, and the labels and the counter below are null in the
    // same case.
    QGroupBox* kinetics;
    QGroupBox* secondMeasurement;
    QLabel* delayLabel;
    QLabel* dwellLabel;
    UpDownCounter* dwellCounter;
    // A pointer to a member of Texts, not the text itself: the string is read from texts_ at the
    // moment of the click, so it is the one fetched by the latest translation.
    QString Texts::*normalDelay;
    QString Texts::*kineticDelay;
};

} // namespace

// ---------------------------------------------------------------- instance

frmNewOptions& frmNewOptions::Instance() {
    // The pointer is stored before Form_Load runs, so IsLoaded() and Instance() already see this
    // window during loading and no second one is made. The window has no parent to delete it;
    // Unload() does that.
    if (!theEditor()) {
        theEditor() = new frmNewOptions;
        theEditor()->Form_Load();
    }
    return *theEditor();
}

namespace {

// Kept in a static of its own rather than in the window, so callbacks registered before the window
// exists, or while it is unloaded, are not lost.
frmNewOptions::MeasurementWindowButtons& measurementWindowButtons() {
    static frmNewOptions::MeasurementWindowButtons buttons;
    return buttons;
}

} // namespace

// Replaces the whole set at once. A callback left empty in the new set is empty afterwards, even
// if the old set had it.
void frmNewOptions::SetMeasurementWindow(MeasurementWindowButtons buttons) {
    measurementWindowButtons() = std::move(buttons);
}

// The reference is to the shared static object, so it shows the new callbacks after a later
// SetMeasurementWindow call.
const frmNewOptions::MeasurementWindowButtons& frmNewOptions::MeasurementWindow() {
    return measurementWindowButtons();
}

// Does nothing when no callback has been registered, so the editor also works without a
// measurement window.
void frmNewOptions::StartCancelConfigure(const QString& sMode) {
    if (const auto& configure = MeasurementWindow().cmdStartCancelConfigure)
        configure(sMode);
}

// Tests without creating anything. Calling Instance() for the same question would build the window
// as a side effect.
bool frmNewOptions::IsLoaded() {
    return !theEditor().isNull();
}

// Does nothing when no window exists, so repeated calls are harmless. The flag is set before the
// deletion so that closeEvent would report the close as coming from code. The deletion is
// immediate: references obtained from Instance() and pointers to the window's controls are invalid
// afterwards.
void frmNewOptions::Unload() {
    if (frmNewOptions* editor = theEditor().data()) {
        editor->unloading_ = true;
        delete editor;
    }
}

// ---------------------------------------------------------------- building

NumericParameterControl* frmNewOptions::makeNumeric(const char* name, QWidget* parent) {
    // The name must have an entry among the numeric designs. The assertion stops a debug build on
    // a misspelt name, because the design is dereferenced right below.
    const ProtocolFormat::NumericDesign* design =
        ProtocolFormat::FindNumericDesign(QString::fromLatin1(name));
    Q_ASSERT(design);
    auto* control = new NumericParameterControl(*design, parent);
    // Sets the built-in English caption first. It remains on screen if the translation service is
    // not running when the window loads.
    control->lbl->setText(QString::fromLatin1(designCaption(control->Name())));
    control->fra->setTitle(QString::fromLatin1(runOptionFrameCaption(control->Name())));
    // Registers the control in the list that Numeric() searches. bindMembers depends on this, so a
    // control built without makeNumeric would not be found there.
    numerics_.push_back(control);
    return control;
}

// Works like makeNumeric for option groups: the design record is looked up by name, and the group
// is registered for Choice() and bindMembers. The returned group's frame still has to be placed in
// a layout by the caller.
ChoiceGroup* frmNewOptions::makeChoice(const char* name, QWidget* parent) {
    const ProtocolFormat::ChoiceDesign* design =
        ProtocolFormat::FindChoiceDesign(QString::fromLatin1(name));
    Q_ASSERT(design);
    auto* group = new ChoiceGroup(*design, parent);
    choices_.push_back(group);
    return group;
}

// Builds the strip at the foot of a run page: headings in grid row 0, with the four pointer labels
// beneath them in row 1, columns 1 to 4. The returned widget has no parent until the caller adds
// it to a layout.
QWidget* frmNewOptions::pointerRow(QLabel* data1, QLabel* time1, QLabel* data2, QLabel* time2,
                                   bool withHeadings) {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    // Page 0 carries the named headings; the other pages repeat their words.
    QLabel* headings[3];
    const QString words[3] = {QStringLiteral("Data storage:"), QStringLiteral("next data at"),
                              QStringLiteral("next times at")};
    const char* names[3] = {"lblData1Name", "lblNextData1Address", "lblNextTime1Address"};
    for (int i = 0; i < 3; ++i) {
        headings[i] = new QLabel(words[i], row);
        // Only one page may give the headings their object names; otherwise a search by name could
        // find any of three widgets.
        if (withHeadings)
            headings[i]->setObjectName(QLatin1String(names[i]));
    }
    // The members are set only by the call that asks for headings. The calls for the two injection
    // pages must leave them alone, or they would end up pointing at unnamed copies.
    if (withHeadings) {
        lblData1Name = headings[0];
        lblNextData1Address = headings[1];
        lblNextTime1Address = headings[2];
    }
    grid->addWidget(headings[0], 1, 0);
    grid->addWidget(headings[1], 0, 1);
    grid->addWidget(headings[2], 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("second data at"), row), 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("second times at"), row), 0, 4);
    // The labels were created as children of the window before any page existed. From here on the
    // row owns them, so they are shown, hidden and deleted with their page.
    for (QLabel* label : {data1, time1, data2, time2})
        label->setParent(row);
    grid->addWidget(data1, 1, 1);
    grid->addWidget(time1, 1, 2);
    grid->addWidget(data2, 1, 3);
    grid->addWidget(time2, 1, 4);
    // Column 5 is empty and takes all the spare width, which keeps the labels packed at the left.
    grid->setColumnStretch(5, 1);
    return row;
}

// Fills a page made by the caller: the run options and the injector choice on the left, the well
// map on the right. Nothing here can use the named members for these controls yet, because
// bindMembers runs after all pages are built.
void frmNewOptions::buildPlateSetupPage(QWidget* page) {
    auto* row = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    row->addLayout(left);
    for (const char* name : {"IncubationDelay", "NumberOfRuns", "DelayBetweenRuns"})
        left->addWidget(makeNumeric(name, page)->fra);
    ChoiceGroup* injector = makeChoice("ChoiceOfSingleInjector", page);
    // A hidden label that mirrors the injector choice as a number in text form. It is a child of
    // the group's frame and is not placed in a layout.
    lblChoiceOfSingleInjector = new QLabel(injector->fra);
    lblChoiceOfSingleInjector->setObjectName(QStringLiteral("lblChoiceOfSingleInjector"));
    lblChoiceOfSingleInjector->setVisible(false);
    // Sets the starting text by hand, since the connection below reports only later changes.
    lblChoiceOfSingleInjector->setText(QString::number(injector->upd->Value()));
    // The label is the context object of the connection, so Qt drops the connection when the label
    // is destroyed and the lambda can't write to a deleted one.
    connect(
        injector->upd, &UpDownCounter::ValueChanged, lblChoiceOfSingleInjector,
        [this](std::int32_t value) { lblChoiceOfSingleInjector->setText(QString::number(value)); });
    left->addWidget(injector->fra);
    left->addStretch();

    auto* right = new QVBoxLayout;
    row->addLayout(right, 1);
    // The map is itself the group box. It creates its own buttons and labels, and bindMembers
    // later copies some of their pointers into this window's members.
    fraSelectWells = new WellMap(page);
    right->addWidget(fraSelectWells);
    lblReservedWellsAddress = new QLabel(page);
    lblReservedWellsAddress->setObjectName(QStringLiteral("lblReservedWellsAddress"));
    right->addWidget(lblReservedWellsAddress);
    right->addStretch();
}

// Builds the page without a parent; addTab takes ownership of it. The super-protocol frame and the
// three measurement columns share one row, so hiding one side gives its space to the other.
QWidget* frmNewOptions::buildPreInjectionPage() {
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    outer->addLayout(row);

    // A super-protocol shows its list here instead of a measurement.
    fraSuperProtocol = namedFrame(page, "fraSuperProtocol");
    {
        auto* grid = new QGridLayout(fraSuperProtocol);
        lblSuperProtocol = namedLabel(fraSuperProtocol, "lblSuperProtocol",
                                      QStringLiteral("Run the following protocols:"));
        lstSuperProtocol = new QListWidget(fraSuperProtocol);
        lstSuperProtocol->setObjectName(QStringLiteral("lstSuperProtocol"));
        lstSuperProtocol->setMinimumWidth(360);
        cmdSuperProtocolInsert =
            namedButton(fraSuperProtocol, "cmdSuperProtocolInsert", QStringLiteral("Insert new"));
        cmdSuperProtocolReplace =
            namedButton(fraSuperProtocol, "cmdSuperProtocolReplace", QStringLiteral("Replace"));
        cmdSuperProtocolCut =
            namedButton(fraSuperProtocol, "cmdSuperProtocolCut", QStringLiteral("Cut"));
        cmdSuperProtocolPaste =
            namedButton(fraSuperProtocol, "cmdSuperProtocolPaste", QStringLiteral("Paste"));
        lblSuperProtocolNoSuchFile = namedLabel(
            fraSuperProtocol, "lblSuperProtocolNoSuchFile",
            QStringLiteral(
                "The selected protocol file(s) cannot be found.  Please replace or cut them "
                "from the list."));
        lblSuperProtocolNoSuchFile->setWordWrap(true);
        // Both the warning and the frame below start hidden although they belong to the list;
        // showing the list's frame does not show them, because an explicitly hidden child stays
        // hidden.
        lblSuperProtocolNoSuchFile->setVisible(false);
        fraLocationOfFileDialogBox = namedFrame(fraSuperProtocol, "fraLocationOfFileDialogBox");
        fraLocationOfFileDialogBox->setVisible(false);
        grid->addWidget(lblSuperProtocol, 0, 0, 1, 2);
        // The list spans rows 1 to 5, while the buttons take rows 1 to 4. Row 5 has the only
        // stretch, so extra height lengthens the list and leaves the buttons together at the top.
        grid->addWidget(lstSuperProtocol, 1, 0, 5, 1);
        grid->addWidget(cmdSuperProtocolInsert, 1, 1);
        grid->addWidget(cmdSuperProtocolReplace, 2, 1);
        grid->addWidget(cmdSuperProtocolCut, 3, 1);
        grid->addWidget(cmdSuperProtocolPaste, 4, 1);
        grid->setRowStretch(5, 1);
        grid->addWidget(lblSuperProtocolNoSuchFile, 6, 0, 1, 2);
    }
    fraSuperProtocol->setVisible(false);
    row->addWidget(fraSuperProtocol);

    QVBoxLayout* first = column(row);
    first->addWidget(makeChoice("SensorsMakingPreInjectionMeasurement", page)->fra);
    first->addWidget(makeChoice("PreInjectionMeasurement1ModeOfReporting", page)->fra);
    first->addStretch();

    QVBoxLayout* second = column(row);
    second->addWidget(makeNumeric("PreInjectionMeasurement1Delay", page)->fra);
    second->addWidget(makeNumeric("PreInjectionMeasurement1DwellTime", page)->fra);
    // The kinetics frame and the second-measurement frame below are never wanted together.
    // SensorsClick shows at most one of them, depending on the sensor choice, and sets their first
    // state at the end of the constructor.
    fraPreInjectionKinetics = namedFrame(page, "fraPreInjectionKinetics");
    {
        auto* layout = new QVBoxLayout(fraPreInjectionKinetics);
        layout->addWidget(
            makeChoice("PreInjectionRateOfMeasurements", fraPreInjectionKinetics)->fra);
    }
    second->addWidget(fraPreInjectionKinetics);
    second->addStretch();

    QVBoxLayout* third = column(row);
    fraPreInjectionMeasurement2 = namedFrame(page, "fraPreInjectionMeasurement2");
    {
        auto* layout = new QVBoxLayout(fraPreInjectionMeasurement2);
        layout->addWidget(
            makeNumeric("PreInjectionMeasurement2Delay", fraPreInjectionMeasurement2)->fra);
        layout->addWidget(
            makeNumeric("PreInjectionMeasurement2DwellTime", fraPreInjectionMeasurement2)->fra);
        layout->addWidget(
            makeChoice("PreInjectionMeasurement2ModeOfReporting", fraPreInjectionMeasurement2)
                ->fra);
    }
    third->addWidget(fraPreInjectionMeasurement2);
    third->addStretch();

    outer->addStretch();
    // The final true makes this the page whose headings are named and stored in members. The
    // twelve pointer labels must exist by now, which is why the constructor creates them before
    // any page.
    outer->addWidget(pointerRow(lblNextPreInjectionData1, lblNextPreInjectionTime1,
                                lblNextPreInjectionData2, lblNextPreInjectionTime2, true));
    return page;
}

// Builds the page of injection 1 or 2 from the same code. Names are made by putting the number
// into a pattern: with injection 2, "PreInjection%1Delay" becomes "PreInjection2Delay". Every name
// formed this way must have its design record. Any value other than 1 takes the branches of the
// second injection.
QWidget* frmNewOptions::buildInjectionPage(int injection) {
    const QString n = QString::number(injection);
    // Returns a temporary byte array. The pointer from constData() is valid only to the end of the
    // full expression, which suffices because the helpers turn the name into a QString at once and
    // do not keep the pointer.
    const auto name = [&](const char* pattern) {
        return QString::fromLatin1(pattern).arg(n).toLatin1();
    };
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    outer->addLayout(row);

    QVBoxLayout* first = new QVBoxLayout;
    row->addLayout(first);
    first->addWidget(makeNumeric(name("PreInjection%1Delay").constData(), page)->fra);
    first->addWidget(makeNumeric(name("VolumeOfReagent%1Injection").constData(), page)->fra);
    QGroupBox* duration = namedFrame(page, name("fraDurationOfReagent%1Injection").constData());
    auto* slider = new QSlider(Qt::Horizontal, duration);
    slider->setObjectName(QString::fromLatin1(name("sldDurationOfReagent%1Injection")));
    // The range must come before the value: a slider clamps its value to the current range, and
    // the default range of 0 to 99 could alter the design position.
    slider->setRange(ProtocolFormat::SliderMin, ProtocolFormat::SliderMax);
    slider->setValue(ProtocolFormat::SliderDesignPosition);
    auto* rateBox = new QLineEdit(duration);
    rateBox->setObjectName(QString::fromLatin1(name("txtShowDurationOfReagent%1Injection")));
    // The box only displays the rate. It is read-only and takes no focus, so the slider is the one
    // way to change it.
    rateBox->setReadOnly(true);
    rateBox->setFocusPolicy(Qt::NoFocus);
    rateBox->setFixedWidth(56);
    rateBox->setAlignment(Qt::AlignRight);
    auto* rateLabel = namedLabel(duration, name("lblDurationOfReagent%1Injection").constData(),
                                 QStringLiteral("injection rate, uL/sec."));
    {
        auto* grid = new QGridLayout(duration);
        grid->addWidget(slider, 0, 0, 1, 2);
        grid->addWidget(rateBox, 1, 0);
        grid->addWidget(rateLabel, 1, 1);
    }
    // Fills the box for the starting position. The value was set before the signal was connected,
    // so without this call the box would stay empty until the slider moved.
    sldDurationOfReagentInjection_Change(slider, rateBox);
    // The slider and the box are captured as pointers because the named members are not bound
    // until bindMembers runs. Both are children of this window and live as long as the connection
    // matters.
    connect(slider, &QSlider::valueChanged, this,
            [this, slider, rateBox] { sldDurationOfReagentInjection_Change(slider, rateBox); });
    first->addWidget(duration);
    first->addStretch();

    QGroupBox* measurements = namedFrame(page, name("fraPostInjection%1Measurements").constData());
    row->addWidget(measurements, 1);
    auto* inner = new QHBoxLayout(measurements);
    QVBoxLayout* sensors = column(inner);
    sensors->addWidget(
        makeChoice(name("SensorsMakingPostInjection%1Measurement").constData(), measurements)->fra);
    sensors->addWidget(
        makeChoice(name("PostInjection%1Measurement1ModeOfReporting").constData(), measurements)
            ->fra);
    sensors->addStretch();
    QVBoxLayout* timing = column(inner);
    timing->addWidget(
        makeNumeric(name("PostInjection%1Measurement1Delay").constData(), measurements)->fra);
    timing->addWidget(
        makeNumeric(name("PostInjection%1Measurement1DwellTime").constData(), measurements)->fra);
    // Only the first injection has a choice of measurement rate. For the second, the frame is
    // never made, and SensorsClick passes a null pointer in its place.
    if (injection == 1) {
        fraPostInjection1Kinetics = namedFrame(measurements, "fraPostInjection1Kinetics");
        auto* layout = new QVBoxLayout(fraPostInjection1Kinetics);
        layout->addWidget(
            makeChoice("PostInjection1RateOfMeasurements", fraPostInjection1Kinetics)->fra);
        timing->addWidget(fraPostInjection1Kinetics);
    }
    timing->addStretch();
    QVBoxLayout* secondColumn = column(inner);
    QGroupBox* second =
        namedFrame(measurements, name("fraPostInjection%1Measurement2").constData());
    {
        auto* layout = new QVBoxLayout(second);
        layout->addWidget(
            makeNumeric(name("PostInjection%1Measurement2Delay").constData(), second)->fra);
        layout->addWidget(
            makeNumeric(name("PostInjection%1Measurement2DwellTime").constData(), second)->fra);
        layout->addWidget(
            makeChoice(name("PostInjection%1Measurement2ModeOfReporting").constData(), second)
                ->fra);
    }
    secondColumn->addWidget(second);
    secondColumn->addStretch();
    // These frames are stored here because bindMembers covers just the frames of the numeric,
    // choice and duration controls. SensorsClick needs the second-measurement frame of both
    // injections.
    if (injection == 1) {
        fraPostInjection1Measurements = measurements;
        fraPostInjection1Measurement2 = second;
    } else {
        fraPostInjection2Measurements = measurements;
        fraPostInjection2Measurement2 = second;
    }

    outer->addStretch();
    if (injection == 1)
        outer->addWidget(pointerRow(lblNextPostInjection1Data1, lblNextPostInjection1Time1,
                                    lblNextPostInjection1Data2, lblNextPostInjection1Time2, false));
    else
        outer->addWidget(pointerRow(lblNextPostInjection2Data1, lblNextPostInjection2Time1,
                                    lblNextPostInjection2Data2, lblNextPostInjection2Time2, false));
    return page;
}

// The order of the steps matters: pointer labels, pages, bindMembers, then the sensor choices.
// Each step uses pointers set by the one before. Size, position and translated texts are left to
// Form_Load, which Instance() calls after construction.
frmNewOptions::frmNewOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmNewOptions"));
    setWindowTitle(QStringLiteral("Plate Setup and Options"));
    setModal(true);

    // The names follow one scheme: phase, then data or time, then first or second measurement.
    // DataStoragePointerLabels() returns the same twelve in the same order.
    lblNextPreInjectionData1 = pointerLabel(this, "lblNextPreInjectionData1");
    lblNextPreInjectionTime1 = pointerLabel(this, "lblNextPreInjectionTime1");
    lblNextPreInjectionData2 = pointerLabel(this, "lblNextPreInjectionData2");
    lblNextPreInjectionTime2 = pointerLabel(this, "lblNextPreInjectionTime2");
    lblNextPostInjection1Data1 = pointerLabel(this, "lblNextPostInjection1Data1");
    lblNextPostInjection1Time1 = pointerLabel(this, "lblNextPostInjection1Time1");
    lblNextPostInjection1Data2 = pointerLabel(this, "lblNextPostInjection1Data2");
    lblNextPostInjection1Time2 = pointerLabel(this, "lblNextPostInjection1Time2");
    lblNextPostInjection2Data1 = pointerLabel(this, "lblNextPostInjection2Data1");
    lblNextPostInjection2Time1 = pointerLabel(this, "lblNextPostInjection2Time1");
    lblNextPostInjection2Data2 = pointerLabel(this, "lblNextPostInjection2Data2");
    lblNextPostInjection2Time2 = pointerLabel(this, "lblNextPostInjection2Time2");
    txtDataStorageOrientation = new QLineEdit(this);
    txtDataStorageOrientation->setObjectName(QStringLiteral("txtDataStorageOrientation"));
    txtDataStorageOrientation->setVisible(false);
    // This box and the four after it are the hidden stores for layout settings that LayoutBox()
    // looks up by name.
    txtBlankRowsBetweenRuns = layoutBox(this, "txtBlankRowsBetweenRuns");
    txtAutoFitColumns = layoutBox(this, "txtAutoFitColumns");
    txtAutoHideUnusedColumns = layoutBox(this, "txtAutoHideUnusedColumns");
    txtRowsCopiedAsRunHeader = layoutBox(this, "txtRowsCopiedAsRunHeader");
    txtUnsampledWellValue = layoutBox(this, "txtUnsampledWellValue");

    auto* layout = new QVBoxLayout(this);
    SSTabAllOptions = new QTabWidget(this);
    SSTabAllOptions->setObjectName(QStringLiteral("SSTabAllOptions"));
    layout->addWidget(SSTabAllOptions);

    auto* plateSetup = new QWidget;
    buildPlateSetupPage(plateSetup);
    SSTabAllOptions->addTab(plateSetup, QStringLiteral("Plate Setup"));

    auto* otherOptions = new QWidget;
    auto* otherLayout = new QVBoxLayout(otherOptions);
    SSTabRunOptions = new QTabWidget(otherOptions);
    SSTabRunOptions->setObjectName(QStringLiteral("SSTabRunOptions"));
    otherLayout->addWidget(SSTabRunOptions);
    // The order of the tabs is fixed, because the caption table addresses tabs by number: its
    // target "SSTabRunOptions#2" means the tab added third, counting from 0.
    SSTabRunOptions->addTab(buildPreInjectionPage(), QStringLiteral("BEFORE any injection"));
    SSTabRunOptions->addTab(buildInjectionPage(1), QStringLiteral("FIRST injection"));
    SSTabRunOptions->addTab(buildInjectionPage(2), QStringLiteral("injection #2"));
    SSTabAllOptions->addTab(otherOptions, QStringLiteral("Other Options"));

    lblDefaultsWereUsed = namedLabel(this, "lblDefaultsWereUsed",
                                     QStringLiteral("Yellow background alert: value was omitted.  "
                                                    "It was automatically given a default value."));
    lblDefaultsWereUsed->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 128);"));
    lblErrorsWereFixed = namedLabel(
        this, "lblErrorsWereFixed",
        QStringLiteral(
            "Red background alert: illegal value was entered.  It was automatically replaced by "
            "the closest legal value."));
    lblErrorsWereFixed->setStyleSheet(QStringLiteral("background-color: rgb(255, 128, 128);"));
    // Both alerts start hidden and take up no room in the layout until one is shown. Word wrap
    // keeps their long sentences from forcing the window wider.
    for (QLabel* alert : {lblDefaultsWereUsed, lblErrorsWereFixed}) {
        alert->setWordWrap(true);
        alert->setVisible(false);
        layout->addWidget(alert);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdApplyChanges = namedButton(this, "cmdApplyChanges", QStringLiteral("Apply Changes"));
    cmdSaveProtocolAs =
        namedButton(this, "cmdSaveProtocolAs", QStringLiteral("Save Protocol as..."));
    cmdCancel = namedButton(this, "cmdCancel", QStringLiteral("Cancel"));
    for (QPushButton* button : {cmdApplyChanges, cmdSaveProtocolAs, cmdCancel}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in an edit
        // box would then press one. Turning this off keeps a typed value followed by Enter from
        // applying, saving or cancelling.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(cmdCancel, &QPushButton::clicked, this, &frmNewOptions::cmdCancel_Click);
    connect(cmdApplyChanges, &QPushButton::clicked, this, &frmNewOptions::cmdApplyChanges_Click);
    connect(cmdSaveProtocolAs, &QPushButton::clicked, this,
            &frmNewOptions::cmdSaveProtocolAs_Click);
    connectSuperProtocolList();

    // Must come after all pages are built and before the loop below: the loop and SensorsClick
    // read the choice, frame, label and counter members that are set here.
    bindMembers();

    // Each sensor choice keeps its measurement's frames, wording and
    // integration-time maximum in line.
    for (ChoiceGroup* group :
         {choiceSensorsMakingPreInjectionMeasurement, choiceSensorsMakingPostInjection1Measurement,
          choiceSensorsMakingPostInjection2Measurement}) {
        // The group is captured by value, so one handler serves all three choices and SensorsClick
        // tells them apart by comparing the pointer.
        connect(group, &ChoiceGroup::Click, this,
                [this, group](std::int32_t index) { SensorsClick(group, index); });
        // Applies the starting choice once by hand. Without this, the kinetics and
        // second-measurement frames would both be visible until the first click.
        SensorsClick(group, group->upd->Value());
    }
}

// Copies control pointers into the named members through the name lists FRM_NEW_OPTIONS_NUMERIC
// and FRM_NEW_OPTIONS_CHOICES. For PreInjectionMeasurement1DwellTime, for instance, it sets the
// member updPreInjectionMeasurement1DwellTime, among others. Each listed name needs an earlier
// makeNumeric or makeChoice call, because the lookup returns null for an unknown name and the
// macros dereference the result at once.
void frmNewOptions::bindMembers() {
#define FRM_NEW_OPTIONS_BIND_NUMERIC(name)                                                         \
    {                                                                                              \
        NumericParameterControl* control = Numeric(QString::fromLatin1(#name));                    \
        txtShow##name = control->txtShow;                                                          \
        upd##name = control->upd;                                                                  \
        lblHidden##name = control->lblHidden;                                                      \
        fra##name = control->fra;                                                                  \
        lbl##name = control->lbl;                                                                  \
    }
    FRM_NEW_OPTIONS_NUMERIC(FRM_NEW_OPTIONS_BIND_NUMERIC)
#undef FRM_NEW_OPTIONS_BIND_NUMERIC
#define FRM_NEW_OPTIONS_BIND_CHOICE(name)                                                          \
    choice##name = Choice(QString::fromLatin1(#name));                                             \
    fra##name = choice##name->fra;                                                                 \
    upd##name = choice##name->upd;
    FRM_NEW_OPTIONS_CHOICES(FRM_NEW_OPTIONS_BIND_CHOICE)
#undef FRM_NEW_OPTIONS_BIND_CHOICE
    sldDurationOfReagent1Injection =
        findChild<QSlider*>(QStringLiteral("sldDurationOfReagent1Injection"));
    // The duration controls belong to no NumericParameterControl or ChoiceGroup, so they are found
    // by object name. The names must agree with the patterns in buildInjectionPage; a mismatch
    // compiles but leaves the member null.
    sldDurationOfReagent2Injection =
        findChild<QSlider*>(QStringLiteral("sldDurationOfReagent2Injection"));
    txtShowDurationOfReagent1Injection =
        findChild<QLineEdit*>(QStringLiteral("txtShowDurationOfReagent1Injection"));
    txtShowDurationOfReagent2Injection =
        findChild<QLineEdit*>(QStringLiteral("txtShowDurationOfReagent2Injection"));
    lblDurationOfReagent1Injection =
        findChild<QLabel*>(QStringLiteral("lblDurationOfReagent1Injection"));
    lblDurationOfReagent2Injection =
        findChild<QLabel*>(QStringLiteral("lblDurationOfReagent2Injection"));
    fraDurationOfReagent1Injection =
        findChild<QGroupBox*>(QStringLiteral("fraDurationOfReagent1Injection"));
    fraDurationOfReagent2Injection =
        findChild<QGroupBox*>(QStringLiteral("fraDurationOfReagent2Injection"));
    // Shortcuts to widgets that the well map owns, so they can be reached like the window's own
    // controls.
    lblSelectWells = fraSelectWells->lblSelectWells;
    cmdAllCells = fraSelectWells->cmdAllCells;
    shpSample = fraSelectWells->shpSample;
    lblSample = fraSelectWells->lblSample;
}

// ---------------------------------------------------------------- accessors

std::array<QLabel*, 12> frmNewOptions::DataStoragePointerLabels() const {
    // Callers may rely on the order: four entries per phase, as first data, first time, second
    // data, second time. The second data label after injection 1 is thus at index 1 * 4 + 2 = 6.
    return {lblNextPreInjectionData1,   lblNextPreInjectionTime1,   lblNextPreInjectionData2,
            lblNextPreInjectionTime2,   lblNextPostInjection1Data1, lblNextPostInjection1Time1,
            lblNextPostInjection1Data2, lblNextPostInjection1Time2, lblNextPostInjection2Data1,
            lblNextPostInjection2Time1, lblNextPostInjection2Data2, lblNextPostInjection2Time2};
}

// Finds a control by its exact, case-sensitive name with a linear search. It returns null for an
// unknown name and also for a control whose page has not been built yet.
NumericParameterControl* frmNewOptions::Numeric(QStringView name) const {
    for (NumericParameterControl* control : numerics_)
        if (control->Name() == name)
            return control;
    return nullptr;
}

// The counterpart of Numeric() for option groups, with the same null result for an unknown name.
ChoiceGroup* frmNewOptions::Choice(QStringView name) const {
    for (ChoiceGroup* group : choices_)
        if (group->Name() == name)
            return group;
    return nullptr;
}

// Takes the parameter name without the "sld" prefix. Before bindMembers has run, the members
// returned here are not yet set.
QSlider* frmNewOptions::Slider(QStringView name) const {
    if (name == u"DurationOfReagent1Injection")
        return sldDurationOfReagent1Injection;
    if (name == u"DurationOfReagent2Injection")
        return sldDurationOfReagent2Injection;
    return nullptr;
}

// Translates a layout name into its control's name through the ProtocolFormat table, then searches
// this window's children for it. The result is null if the name is not in the table, or if no edit
// box has the control name listed there.
QLineEdit* frmNewOptions::LayoutBox(QStringView name) const {
    for (const ProtocolFormat::LayoutName& layout : ProtocolFormat::LayoutNames())
        if (name == QLatin1String(layout.name))
            return findChild<QLineEdit*>(QLatin1String(layout.control));
    return nullptr;
}

// A view of the static table, so it stays valid for the whole run and needs no window to exist.
std::span<const frmNewOptions::CaptionKey> frmNewOptions::CaptionKeys() {
    return captionKeys;
}

// ---------------------------------------------------------------- load, cancel, close

void frmNewOptions::Form_Load() {
    // Gives the window its final size first, since the centring below uses width() and height().
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred in whole twips, any half twip dropped.
        const QRect area = screen->geometry();
        // Integer division drops the half twip here, and the division by TwipsPerPixel drops the
        // rest of a pixel. With a screen 1920 wide and a window 801 wide, 1119 * 15 / 2 gives 8392
        // twips, and 8392 / 15 gives 559 pixels. A window wider than the screen gets a negative
        // offset, rounded towards zero.
        const int left = (area.width() - width()) * TwipsPerPixel / 2;
        const int top = (area.height() - height()) * TwipsPerPixel / 2;
        // The offset is relative to the screen, so the screen's own origin is added; it need not
        // be 0, 0 on a desktop with several screens.
        move(area.x() + left / TwipsPerPixel, area.y() + top / TwipsPerPixel);
    }
    // A window created before the translation service has started keeps its
    // design captions; once it runs, every key is fetched.
    if (!modXlate::TranslationsWorkbookName.isEmpty())
        TranslateCaptions();
}

// Hides the window without deleting it, so its controls can still be read and it can be shown
// again. The tag is set before hide(), so code that resumes when the window disappears already
// finds how it was left.
void frmNewOptions::cmdCancel_Click() {
    tag_ = ExitViaCancel;
    hide();
}

// Only a close from the title bar is refused and treated as Cancel. The other modes leave the
// argument untouched, so the caller must set it to false beforehand.
void frmNewOptions::Form_QueryUnload(bool& cancel, UnloadMode unloadMode) {
    if (unloadMode == vbFormControlMenu) {
        cancel = true;
        cmdCancel_Click();
    }
}

// Works out who is asking for the close and lets Form_QueryUnload decide whether it goes ahead.
void frmNewOptions::closeEvent(QCloseEvent* event) {
    // The program unloads the window through Unload(); a close request that
    // reaches the loaded window comes from its title bar, unless the
    // application itself is going down.
    const UnloadMode mode =
        unloading_ ? vbFormCode
                   : (QCoreApplication::closingDown() ? vbAppWindows : vbFormControlMenu);
    bool cancel = false;
    Form_QueryUnload(cancel, mode);
    // Ignoring the event stops Qt from going on with the close; cmdCancel_Click has already hidden
    // the window by then.
    if (cancel)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Replaces QDialog::reject() without calling it, so the dialog's finished and rejected signals are
// not emitted on this path. The outcome is found in the tag set by cmdCancel_Click.
void frmNewOptions::reject() {
    // Escape acts as Cancel.
    cmdCancel_Click();
}

// ---------------------------------------------------------------- choices and sliders

void frmNewOptions::SensorsClick(ChoiceGroup* group, std::int32_t index) {
    // Selects the widgets that depend on the clicked group. Any group other than the first two is
    // taken to be the second injection's, which has only a second-measurement frame. The groups
    // are compared with members set in bindMembers, so this must not run earlier.
    SensorDependents d{};
    if (group == choiceSensorsMakingPreInjectionMeasurement)
        d = {fraPreInjectionKinetics,
             fraPreInjectionMeasurement2,
             lblPreInjectionMeasurement1Delay,
             lblPreInjectionMeasurement1DwellTime,
             updPreInjectionMeasurement1DwellTime,
             &Texts::lblPreInjectionMeasurement1Delay,
             &Texts::sKineticslblPreInjectionMeasurement1Delay};
    else if (group == choiceSensorsMakingPostInjection1Measurement)
        d = {fraPostInjection1Kinetics,
             fraPostInjection1Measurement2,
             lblPostInjection1Measurement1Delay,
             lblPostInjection1Measurement1DwellTime,
             updPostInjection1Measurement1DwellTime,
             &Texts::lblPostInjection1Measurement1Delay,
             &Texts::sKineticslblPostInjection1Measurement1Delay};
    else
        d = {nullptr, fraPostInjection2Measurement2, nullptr, nullptr, nullptr, nullptr, nullptr};

    // mid(3) removes the "upd" prefix of the counter's object name:
    // "updPreInjectionMeasurement1DwellTime" becomes "PreInjectionMeasurement1DwellTime", the name
    // under which the parameter's limits are listed. The result is null only where no counter is
    // used.
    const ProtocolFormat::Parameter* dwell =
        d.dwellCounter ? ProtocolFormat::FindParameter(d.dwellCounter->objectName().mid(3))
                       : nullptr;
    // Until the translation service runs, texts_ holds empty strings. The labels then keep their
    // design captions instead of being blanked.
    const bool translated = !modXlate::TranslationsWorkbookName.isEmpty();
    // The second test matters for the injection without a kinetics frame: there the kinetic code
    // goes on to the common path below, which simply hides the second measurement.
    if (index == ProtocolFormat::KineticSensorsCode && d.kinetics) {
        d.kinetics->setVisible(true);
        d.secondMeasurement->setVisible(false);
        if (translated) {
            d.delayLabel->setText(texts_.*d.kineticDelay);
            d.dwellLabel->setText(texts_.sKineticslblPostInjection1Measurement1DwellTime);
        }
        // Raises or lowers the limit to the kinetic one. The counter and its parameter are never
        // null here, because they are set together with the kinetics frame.
        d.dwellCounter->SetMax(dwell->kineticMax);
        // Leaves early, because the code below would hide the kinetics frame again and restore the
        // ordinary wording and limit.
        return;
    }
    if (d.kinetics)
        d.kinetics->setVisible(false);
    // Skipped for the second injection, where the labels are null as well; its wording and limit
    // do not depend on the sensors.
    if (d.dwellCounter) {
        if (translated) {
            d.delayLabel->setText(texts_.*d.normalDelay);
            d.dwellLabel->setText(texts_.lblMeasurement1DwellTime);
        }
        // Leaving kinetic mode brings a longer integration time down to the
        // maximum, and the box shows it.
        d.dwellCounter->SetMax(dwell->max);
    }
    // A second measurement makes sense only when both sensors take part, so any single-sensor
    // choice hides its frame. Hiding does not clear the values inside, so they are back when both
    // sensors are chosen again.
    d.secondMeasurement->setVisible(index == ProtocolFormat::BothSensorsCode);
}

// The slider's position is not itself the rate; ProtocolFormat converts it, and the box shows the
// converted number. It takes both widgets as arguments so that one method serves both injections,
// even before the members are bound.
void frmNewOptions::sldDurationOfReagentInjection_Change(QSlider* slider, QLineEdit* rateBox) {
    rateBox->setText(
        QString::number(ProtocolFormat::InjectionRateOfSliderPosition(slider->value())));
}

// ---------------------------------------------------------------- texts

void frmNewOptions::TranslateCaptions() {
    // The block must be selected and initialized before the first GetText call, and EndBlock
    // closes it after the last, so no early return belongs in between.
    modXlate::SelectBlock(QStringLiteral("frmNewOptions"));
    modXlate::InitializeBlock();
    QString text;
    // Each entry can send its text to controls, to a member of texts_, or to both. The texts for
    // the delay and integration-time labels go to both: the label shows the ordinary wording now,
    // and SensorsClick takes the stored one when the choice changes.
    for (const CaptionKey& entry : captionKeys) {
        // A key the block lacks gives the empty text, assigned all the same.
        modXlate::GetText(QLatin1String(entry.key), text);
        // The pointer is null for keys whose text goes only to controls. Texts used in messages or
        // for kinetic wording have no target and live only in texts_.
        if (entry.stored)
            texts_.*entry.stored = text;
        // One text may serve several controls with the same wording. The key
        // "lblPreInjectionMeasurement2Delay", for example, fills that label and its counterparts
        // on both injection pages. For a key without targets the loop does nothing.
        for (const char* target : entry.targets)
            SetCaptionOf(*this, QLatin1String(target), text);
    }
    modXlate::EndBlock();
}
