/*
 * Asks for a pass phrase, lets the user choose a file and sends that file to the instrument. The
 * OK button and the Enter key both lead to cmdEnterNewPassword_Click(), which checks the phrase,
 * runs the file dialog and hands the path to Download(). Download() connects, opens the file,
 * transfers it and reports any failure itself in the log and a message box. The dialog therefore
 * ends as accepted once a download was attempted, whether or not it succeeded, and as rejected
 * when the user gave up earlier.
 */
#include "link/frmDownloadNew.h"

#include "core/TextFile.h"
#include "core/modLog.h"
#include "core/modXlate.h"
#include "link/DownloadPassPhrase.h"
#include "link/modQlon.h"
#include "runtime/ProgramFolder.h"
#include "serial/SerialLine.h"
#include "ui/MsgBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QProxyStyle>

namespace {

// Each character of the entry is shown as "*".
class StarMask : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only the masking character is replaced; other hints go on to the base style. The hint
        // takes effect because the entry uses the Password echo mode.
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

const QString CouldNotDownloadLog =
    QStringLiteral("in frmDownloadNew:cmdEnterNewPassword, could not download: ");

} // namespace

const QString frmDownloadNew::FileDialogTitle = QStringLiteral("Browse to the file to be downloaded");
const QString frmDownloadNew::FileDialogFilter =
    QStringLiteral("Firmware, Softlogic, or Bootstrap (*.hex);;All files (*)");

frmDownloadNew::frmDownloadNew(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDownloadNew"));
    setModal(true);
    setWindowTitle(QStringLiteral("Download Firmware, Softlogic, or Bootstrap"));
    lblPasswordRequired.setText(
        QStringLiteral("Please enter password to download new firmware, softlogic, or bootstrap."));
    lblPasswordRequired.setWordWrap(true);
    lblPassword.setText(QStringLiteral("Password:"));
    txtPassword.setEchoMode(QLineEdit::Password);
    auto* mask = new StarMask;
    // QWidget::setStyle() does not take ownership, so the dialog is made the parent and deletes
    // the style. The entry is a member and is destroyed before the dialog's children, so it does
    // not outlive its style.
    mask->setParent(this);
    txtPassword.setStyle(mask);
    cmdEnterNewPassword.setText(QStringLiteral("&OK"));
    // Enter in the entry acts as OK through the entry alone: as the dialog's
    // default button OK would be pressed a second time by the same key, and
    // a wrong pass phrase would be refused twice.
    cmdEnterNewPassword.setDefault(false);
    cmdEnterNewPassword.setAutoDefault(false);
    cmdCancel.setText(QStringLiteral("&Cancel"));
    // An auto-default Cancel could become the dialog's default button, and Enter in the entry
    // would then press it.
    cmdCancel.setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(&lblPasswordRequired, 0, 0, 1, 2);
    layout->addWidget(&lblPassword, 1, 0);
    layout->addWidget(&txtPassword, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(&cmdEnterNewPassword);
    buttons->addWidget(&cmdCancel);
    layout->addLayout(buttons, 2, 0, 1, 2);

    connect(&cmdEnterNewPassword, &QPushButton::clicked, this,
            &frmDownloadNew::cmdEnterNewPassword_Click);
    connect(&txtPassword, &QLineEdit::returnPressed, this,
            &frmDownloadNew::cmdEnterNewPassword_Click);
    connect(&cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Replaces the English captions set above, including the "&" shortcuts, with those of the
    // language block.
    TranslateCaptions();
}

frmDownloadNew::~frmDownloadNew() {
    // The controls are members: take them out of the layout before they go.
    for (QWidget* control : std::initializer_list<QWidget*>{
             &lblPasswordRequired, &lblPassword, &txtPassword, &cmdEnterNewPassword, &cmdCancel})
        control->setParent(nullptr);
}

void frmDownloadNew::TranslateCaptions() {
    modXlate::SelectBlock(QStringLiteral("frmDownloadNew"));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QStringLiteral("Me.Caption"), text);
    setWindowTitle(text);
    modXlate::GetText(QStringLiteral("lblPasswordRequired"), text);
    lblPasswordRequired.setText(text);
    modXlate::GetText(QStringLiteral("lblPassword"), text);
    lblPassword.setText(text);
    modXlate::GetText(QStringLiteral("cmdOK"), text);
    cmdEnterNewPassword.setText(text);
    modXlate::GetText(QStringLiteral("cmdCancel"), text);
    cmdCancel.setText(text);
    modXlate::GetText(QStringLiteral("sWrongPassword"), sWrongPassword);
    modXlate::GetText(QStringLiteral("sPasswordError"), sPasswordError);
    modXlate::GetText(QStringLiteral("sErrorAttempting"), sErrorAttempting);
    modXlate::GetText(QStringLiteral("sNoCommunication"), sNoCommunication);
    modXlate::EndBlock();
}

void frmDownloadNew::cmdEnterNewPassword_Click() {
    if (!DownloadPassPhrase::Matches(txtPassword.text())) {
        // Retry empties the entry and keeps the dialog open for another attempt; any other answer
        // closes it as rejected.
        if (ui::MsgBox(sWrongPassword, ui::vbRetryCancel | ui::vbExclamation, sPasswordError) ==
            ui::vbRetry) {
            txtPassword.clear();
            txtPassword.setFocus();
        } else {
            reject();
        }
        return;
    }
    // From here on the dialog has nothing left to ask, so its controls disappear while the file
    // dialog is open.
    lblPasswordRequired.setVisible(false);
    txtPassword.setVisible(false);
    cmdEnterNewPassword.setVisible(false);
    cmdCancel.setVisible(false);
    ui::OpenFileRequest request;
    request.title = FileDialogTitle;
    request.filter = FileDialogFilter;
    request.initialFolder = basic::AppPath();
    const std::optional<QString> chosen = ui::GetOpenFileName(request);
    if (!chosen || chosen->isEmpty()) {
        reject();
        return;
    }
    // Hiding tells the loop of exec() to end, but this handler first runs on through the download
    // to accept(), so the result is set by the time exec() returns.
    hide();
    Download(*chosen);
    accept();
}

void frmDownloadNew::Download(const QString& path) {
    // Stays empty on success. The file error, the text returned by DownloadHexFile() and the port
    // error all end up here, so that logging and the message are done once at the end.
    QString failure;
    try {
        if (modQlon::AssureConnectionToQuillon(false) != modQlon::ConnectResult::Connected) {
            // A missing connection is reported with its own text and is not logged; the file has
            // not been opened at this point.
            ui::MsgBox(sNoCommunication, ui::vbExclamation);
            return;
        }
        TextFile file;
        if (!file.open(path, TextFile::Mode::Input))
            failure = path + QStringLiteral(": ") + file.lastError().description;
        else
            failure = modQlon::DownloadHexFile(file, true);
    } catch (const serial::PortError& error) {
        // The port failed under the download: the connection is gone.
        modQlon::ForgetConnection();
        failure = error.Description();
    }
    if (failure.isEmpty())
        return;
    // The log gets the fixed English prefix, while the message box shows the translated text above
    // the same failure.
    modLog::LogError(CouldNotDownloadLog + failure);
    ui::MsgBox(sErrorAttempting + QStringLiteral("\r\n\r\n") + failure, ui::vbExclamation);
}
