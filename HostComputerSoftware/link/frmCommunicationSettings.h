#pragma once

// The communication-port dialog: lists the serial ports COM1 to COM16 that
// open on this PC and lets the operator choose the instrument's. Shown
// modally; afterwards Tag() reads "True" when a port was chosen with OK
// ("False" after Cancel or the close box) and comPort() gives its number.
// The dialog neither opens the main port nor stores the choice.

#include "serial/CommControl.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

class frmCommunicationSettings : public QDialog {
    Q_OBJECT
public:
    explicit frmCommunicationSettings(QWidget* parent = nullptr);
    ~frmCommunicationSettings() override;

    // The one dialog of the program, loaded at its first use.
    static frmCommunicationSettings& Instance();
    static void Unload();

    QGroupBox fraCommunicationSettings;
    QListWidget lstComPorts;
    QPushButton cmdOK;
    QPushButton cmdCancel;
    QLabel lblHeader;
    QLabel lblFooter;
    // A second port object, used only to try opening each port.
    serial::CommControl comProbe;

    QString Tag() const { return tag_; }

    // The number of the selected port; 0 when none is selected.
    int comPort() const;
    // Selects the item of port n when the list has one (else nothing is
    // selected); numbers outside 1 to 16 are ignored.
    void setComPort(std::int16_t n);

    // Message texts of block "frmCommunicationSettings".
    QString sfraCommunicationSettings, sfraComPort, sPleaseSelectPort, sNoPortSelected;

    void cmdOK_Click();
    void cmdCancel_Click();

    // Shows the dialog modally and returns once it is hidden again; also
    // when it was already hidden while being shown (see Form_Activate).
    int exec() override;

    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 16;

signals:
    // The list has been filled for this showing.
    void Activated();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void TranslateCaptions();
    // Probes the ports and fills the list (at every showing).
    void Form_Activate();
    static int PortOfItem(const QListWidgetItem* item);
    QString tag_;
};
