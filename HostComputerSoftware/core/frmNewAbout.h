#pragma once

// The About box (Help > About): the program's version and folder and, while
// an instrument is connected, that instrument's port, serial number and
// revisions. It reads what it shows once, when it loads, and is not updated
// while open.

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <optional>

// What the About box shows of the connected instrument (the link's identity
// data and the main window's port number).
struct LuminometerIdentity {
    int port = 0;
    QString serialNumber;
    QString boardRevision;
    QString softlogicVersion;
    QString firmwareVersion;
    QString bootVersion;
};

class frmNewAbout : public QDialog {
    Q_OBJECT
public:
    // `connected` is the instrument while the link is connected, else empty.
    // Opens centred on `parent` (the main window).
    explicit frmNewAbout(const std::optional<LuminometerIdentity>& connected,
                         QWidget* parent = nullptr);
    ~frmNewAbout() override;

    QLabel imgIcon;
    QLabel picBusinessCard;
    QGroupBox fraGUIsoftware;
    QLabel lblVersion;
    QLabel lblPath;
    QLabel lblCopyright;
    QGroupBox fraLuminometer;
    QLabel lblSerialNumber;
    QLabel lblBoardRevision;
    QLabel lblSoftLogicRevision;
    QLabel lblFirmwareRevision;
    QLabel lblBootstrapRevision;
    QPushButton cmdOK;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Form_Load(const std::optional<LuminometerIdentity>& connected);
    void TranslateCaptions();

    QString sPath, sVersion, sThisLuminometer, sSerialNumber, sBoardRevision, sSoftLogicRevision,
        sFirmwareRevision, sBootstrapRevision;
};
