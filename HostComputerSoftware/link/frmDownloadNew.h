#pragma once

// The download dialog: a technician enters the download pass phrase, picks
// an Intel HEX file (firmware, softlogic or bootstrap) and downloads it to
// the instrument with confirmation. Shown modally by the Utilities menu.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class frmDownloadNew : public QDialog {
    Q_OBJECT
public:
    explicit frmDownloadNew(QWidget* parent = nullptr);
    ~frmDownloadNew() override;

    QLabel lblPasswordRequired;
    QLabel lblPassword;
    QLineEdit txtPassword;
    QPushButton cmdEnterNewPassword;
    QPushButton cmdCancel;

    // Texts of block "frmDownloadNew".
    QString sWrongPassword, sPasswordError, sErrorAttempting, sNoCommunication;

    // The OK button (and Enter in the pass-phrase entry).
    void cmdEnterNewPassword_Click();

    // What the file dialog offers (Qt's filter form of "Firmware, Softlogic,
    // or Bootstrap (*.hex)|*.hex|All files (*.*)|*.*").
    static const QString FileDialogTitle;
    static const QString FileDialogFilter;

private:
    void TranslateCaptions();
    void Download(const QString& path);
};
