/*
 * Builds a modal box that shows the program's version and folder and, when an identity is passed
 * in, the instrument's port and revisions. The constructor lays out the controls, then Form_Load
 * fetches the translated texts and fills the labels; sizing and centring come last, because the
 * texts and the shown or hidden instrument group decide the box's size. The translated prefixes
 * are kept in members that link TranslateCaptions to Form_Load, so the captions must be fetched
 * first. A later show reads nothing again and only repeats the sizing and centring.
 */
#include "core/frmNewAbout.h"

#include "core/DialogPlacement.h"
#include "core/ProgramVersion.h"
#include "core/modXlate.h"
#include "runtime/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// Resolves the name against the program's folder, so the pictures do not depend on the current
// working directory.
QString programFile(const QString& name) {
    return QDir(basic::AppPath()).filePath(name);
}

} // namespace

frmNewAbout::frmNewAbout(const std::optional<LuminometerIdentity>& connected, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmNewAbout"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    struct Named {
        QWidget* control;
        const char* name;
    };
    for (const Named& named :
         {Named{&imgIcon, "imgIcon"}, Named{&picBusinessCard, "picBusinessCard"},
          Named{&fraGUIsoftware, "fraGUIsoftware"}, Named{&lblVersion, "lblVersion"},
          Named{&lblPath, "lblPath"}, Named{&lblCopyright, "lblCopyright"},
          Named{&fraLuminometer, "fraLuminometer"}, Named{&lblSerialNumber, "lblSerialNumber"},
          Named{&lblBoardRevision, "lblBoardRevision"},
          Named{&lblSoftLogicRevision, "lblSoftLogicRevision"},
          Named{&lblFirmwareRevision, "lblFirmwareRevision"},
          Named{&lblBootstrapRevision, "lblBootstrapRevision"}, Named{&cmdOK, "cmdOK"}})
        named.control->setObjectName(QString::fromLatin1(named.name));

    // The icon is stretched to this fixed size, so a picture of other dimensions still fits; the
    // business card is shown at its own size.
    imgIcon.setFixedSize(32, 32);
    imgIcon.setScaledContents(true);
    picBusinessCard.setAlignment(Qt::AlignCenter);
    lblPath.setWordWrap(true);
    lblPath.setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblCopyright.setWordWrap(true);
    cmdOK.setDefault(true);

    // Adding a control to the group's layout makes the group its Qt parent, although the control
    // is a member of the dialog; the destructor undoes this.
    auto* program = new QVBoxLayout(&fraGUIsoftware);
    program->addWidget(&lblVersion);
    program->addWidget(&lblPath);
    program->addWidget(&lblCopyright);
    auto* instrument = new QVBoxLayout(&fraLuminometer);
    for (QLabel* label : {&lblSerialNumber, &lblBoardRevision, &lblSoftLogicRevision,
                          &lblFirmwareRevision, &lblBootstrapRevision})
        instrument->addWidget(label);

    auto* top = new QHBoxLayout;
    top->addWidget(&imgIcon, 0, Qt::AlignTop);
    top->addWidget(&picBusinessCard, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(&cmdOK);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(&fraGUIsoftware);
    layout->addWidget(&fraLuminometer);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    fraGUIsoftware.setMinimumWidth(420);

    connect(&cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    Form_Load(connected);
    adjustSize();
    DialogPlacement::CentreOn(*this, parent);
}

// Qt deletes the children a widget still has, which must not happen to controls that were not made
// with new. A control added to the class belongs in this list too.
frmNewAbout::~frmNewAbout() {
    // The controls are members: take them out of their layouts before they go.
    for (QWidget* control : std::initializer_list<QWidget*>{
             &lblVersion, &lblPath, &lblCopyright, &lblSerialNumber, &lblBoardRevision,
             &lblSoftLogicRevision, &lblFirmwareRevision, &lblBootstrapRevision, &imgIcon,
             &picBusinessCard, &fraGUIsoftware, &fraLuminometer, &cmdOK})
        control->setParent(nullptr);
}

void frmNewAbout::Form_Load(const std::optional<LuminometerIdentity>& connected) {
    // 1.
    TranslateCaptions();

    // 2. A picture that cannot be loaded leaves its place empty.
    const QPixmap icon(programFile(QStringLiteral("Icon.ico")));
    if (!icon.isNull()) {
        setWindowIcon(QIcon(icon));
        imgIcon.setPixmap(icon);
    }
    const QPixmap card(programFile(QStringLiteral("BusinessCard.bmp")));
    if (!card.isNull())
        picBusinessCard.setPixmap(card);

    // 3.
    lblVersion.setText(sVersion + u' ' + CurrentProgramVersion().text());

    // 4. The folder and the executable's name, joined as the program has
    // always shown them, whatever the platform's separator.
    lblPath.setText(sPath + u' ' + QDir::toNativeSeparators(basic::AppPath()) +
                    QStringLiteral(" \\") +
                    QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());

    // 5.
    fraLuminometer.setVisible(connected.has_value());
    // The identity may be read only when there is one; without it the group stays hidden and its
    // labels empty.
    if (!connected)
        return;
    // No space is added before the port, unlike in the lines below, so any gap must come from the
    // translated text: with port 3 the title ends in "3:".
    fraLuminometer.setTitle(sThisLuminometer + QString::number(connected->port) + u':');
    lblSerialNumber.setText(sSerialNumber + u' ' + connected->serialNumber);
    lblBoardRevision.setText(sBoardRevision + u' ' + connected->boardRevision);
    lblSoftLogicRevision.setText(sSoftLogicRevision + u' ' + connected->softlogicVersion);
    lblFirmwareRevision.setText(sFirmwareRevision + u' ' + connected->firmwareVersion);
    lblBootstrapRevision.setText(sBootstrapRevision + u' ' + connected->bootVersion);
}

// The lookups stand between InitializeBlock and EndBlock, and a new text belongs there too. One
// local carries each caption to its control, so it must be used before the next lookup.
void frmNewAbout::TranslateCaptions() {
    modXlate::SelectBlock(QStringLiteral("frmNewAbout"));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QStringLiteral("Me.Caption"), text);
    setWindowTitle(text);
    modXlate::GetText(QStringLiteral("fraGUIsoftware.Caption"), text);
    fraGUIsoftware.setTitle(text);
    modXlate::GetText(QStringLiteral("sCopyright"), text);
    lblCopyright.setText(text);
    // These are only the leading parts of lines: Form_Load joins them with the values, so they go
    // into members and not straight into the labels.
    modXlate::GetText(QStringLiteral("sPath"), sPath);
    modXlate::GetText(QStringLiteral("sVersion"), sVersion);
    modXlate::GetText(QStringLiteral("sThisLuminometer"), sThisLuminometer);
    modXlate::GetText(QStringLiteral("sSerialNumber"), sSerialNumber);
    modXlate::GetText(QStringLiteral("sBoardRevision"), sBoardRevision);
    modXlate::GetText(QStringLiteral("sSoftLogicRevision"), sSoftLogicRevision);
    modXlate::GetText(QStringLiteral("sFirmwareRevision"), sFirmwareRevision);
    modXlate::GetText(QStringLiteral("sBootstrapRevision"), sBootstrapRevision);
    modXlate::GetText(QStringLiteral("cmdOK"), text);
    cmdOK.setText(text);
    modXlate::EndBlock();
}

// The parent may have moved since the constructor centred the box, so size and place are worked
// out again at each show.
void frmNewAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    adjustSize();
    DialogPlacement::CentreOn(*this, parentWidget());
}
