/*
 * Finds the serial ports that can be opened on this PC by trying each in turn, and records which
 * one the operator picks. exec() shows the dialog, the show event runs Form_Activate() to fill the
 * list and preselect the main port's number, and OK or Cancel then sets the tag and hides the
 * dialog. The buttons only hide it and leave the result of exec() at Rejected, so the outcome has
 * to be read from Tag() and comPort(). Instance() hands out one shared dialog that is hidden
 * rather than destroyed between showings, which is why the list is rebuilt each time.
 */
#include "link/frmCommunicationSettings.h"

#include "core/frmMain.h"
#include "core/modXlate.h"
#include "link/modQlon.h"
#include "runtime/Basic.h"
#include "serial/SerialLine.h"
#include "ui/MsgBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// A QPointer becomes null by itself when the dialog is deleted, so after Unload() the next
// Instance() builds a new dialog instead of returning a dangling one.
QPointer<frmCommunicationSettings>& theDialog() {
    static QPointer<frmCommunicationSettings> dialog;
    return dialog;
}

QString itemText(int port) {
    return QStringLiteral("COM ") + QString::number(port);
}

} // namespace

frmCommunicationSettings& frmCommunicationSettings::Instance() {
    if (!theDialog())
        theDialog() = new frmCommunicationSettings;
    return *theDialog();
}

void frmCommunicationSettings::Unload() {
    delete theDialog().data();
}

frmCommunicationSettings::frmCommunicationSettings(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmCommunicationSettings"));
    setModal(true);
    setWindowTitle(QStringLiteral("Available COM ports"));
    lblHeader.setText(QStringLiteral("The software detects the following available COM ports on the PC:"));
    lblHeader.setWordWrap(true);
    lblFooter.setText(QStringLiteral("Choose a COM port and click OK"));
    cmdOK.setText(QStringLiteral("OK"));
    cmdCancel.setText(QStringLiteral("Cancel"));
    lstComPorts.setSelectionMode(QAbstractItemView::SingleSelection);

    auto* frameLayout = new QVBoxLayout(&fraCommunicationSettings);
    frameLayout->addWidget(&lstComPorts);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&lblHeader);
    layout->addWidget(&fraCommunicationSettings);
    layout->addWidget(&lblFooter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(&cmdOK);
    buttons->addWidget(&cmdCancel);
    layout->addLayout(buttons);

    connect(&cmdOK, &QPushButton::clicked, this, &frmCommunicationSettings::cmdOK_Click);
    connect(&cmdCancel, &QPushButton::clicked, this, &frmCommunicationSettings::cmdCancel_Click);

    TranslateCaptions();
    // The size depends on the caption lengths, so this follows the translation, and the centring
    // follows the sizing. With a screen centre of (959, 539) and a 400 by 300 dialog, whose own
    // centre is (199, 149), the top left corner lands at (760, 390).
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmCommunicationSettings::~frmCommunicationSettings() {
    // The controls are members: take them out of the layouts before they go.
    lstComPorts.setParent(nullptr);
    for (QWidget* control : std::initializer_list<QWidget*>{&fraCommunicationSettings, &cmdOK,
                                                            &cmdCancel, &lblHeader, &lblFooter})
        control->setParent(nullptr);
}

void frmCommunicationSettings::TranslateCaptions() {
    // The block must be selected and initialized before its texts are fetched, and EndBlock()
    // closes the sequence.
    modXlate::SelectBlock(QStringLiteral("frmCommunicationSettings"));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QStringLiteral("Me.Caption"), text);
    setWindowTitle(text);
    modXlate::GetText(QStringLiteral("lblHeader"), text);
    lblHeader.setText(text);
    modXlate::GetText(QStringLiteral("lblFooter"), text);
    lblFooter.setText(text);
    modXlate::GetText(QStringLiteral("cmdOK"), text);
    cmdOK.setText(text);
    modXlate::GetText(QStringLiteral("cmdCancel"), text);
    cmdCancel.setText(text);
    modXlate::GetText(QStringLiteral("sfraCommunicationSettings"), sfraCommunicationSettings);
    modXlate::GetText(QStringLiteral("sfraComPort"), sfraComPort);
    modXlate::GetText(QStringLiteral("sPleaseSelectPort"), sPleaseSelectPort);
    modXlate::GetText(QStringLiteral("sNoPortSelected"), sNoPortSelected);
    modXlate::EndBlock();
}

int frmCommunicationSettings::exec() {
    // The showing probes the ports and lets pending events run while it
    // does, so a Cancel, an Escape or the close box may already have hidden
    // the dialog when show() returns. That showing is over: a modal loop
    // started now would wait for a dialog nobody can see.
    setResult(QDialog::Rejected);
    show();
    if (isHidden())
        return result();
    // QDialog::exec() calls show() again, but the dialog is already visible by now, so no second
    // show event arrives and the ports are not probed twice.
    return QDialog::exec();
}

void frmCommunicationSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Form_Activate();
}

void frmCommunicationSettings::Form_Activate() {
    fraCommunicationSettings.setToolTip({});
    lstComPorts.setToolTip({});
    lstComPorts.clear();
    bool noPortFree = true;
    const serial::CommControl& mainPort = MainWindow().comPort;
    for (int port = FirstPort; port <= LastPort; ++port) {
        try {
            // A probe that failed before its closing call may have left the port open; it is
            // closed here before the number changes.
            if (comProbe.PortOpen())
                comProbe.SetPortOpen(false);
            comProbe.SetCommPort(port);
            comProbe.SetPortOpen(true);
            lstComPorts.addItem(itemText(port));
            noPortFree = false;
            comProbe.SetPortOpen(false);
        } catch (const serial::PortError& error) {
            // The program's own connection holds the main port, so the probe cannot open it. It is
            // still listed and selected, but does not count as free: noPortFree stays as it was.
            if (error.Number() == serial::ErrorNumber::PortAlreadyOpen &&
                port == mainPort.CommPort() && modQlon::Connected) {
                lstComPorts.addItem(itemText(port));
                QListWidgetItem* item = lstComPorts.item(lstComPorts.count() - 1);
                lstComPorts.scrollToItem(item, QAbstractItemView::PositionAtTop);
                item->setSelected(true);
                lstComPorts.setCurrentItem(item);
            } else {
                // Events run between failed probes, so a Cancel may hide the dialog here. The loop
                // still goes on to the last port, and exec() notices the hiding afterwards.
                QCoreApplication::processEvents();
            }
        }
    }
    const bool connected = modQlon::Connected;
    lstComPorts.setEnabled(!connected);
    if (connected) {
        cmdOK.setEnabled(false);
        fraCommunicationSettings.setToolTip(sfraCommunicationSettings);
    } else {
        // Without a connection, OK needs at least one port that opened; otherwise the list's
        // tooltip gives the reason. While connected, the list and OK are both disabled and the
        // choice can only be viewed.
        cmdOK.setEnabled(!noPortFree);
        if (noPortFree)
            lstComPorts.setToolTip(sfraComPort);
    }
    lblFooter.setVisible(cmdOK.isEnabled());
    setComPort(static_cast<std::int16_t>(mainPort.CommPort()));
    emit Activated();
}

int frmCommunicationSettings::PortOfItem(const QListWidgetItem* item) {
    // Skips the four characters of "COM " that itemText() puts in front, so "COM 12" gives 12. The
    // two functions must change together.
    return static_cast<int>(basic::Val(item->text().mid(4)));
}

int frmCommunicationSettings::comPort() const {
    const QList<QListWidgetItem*> selected = lstComPorts.selectedItems();
    return selected.isEmpty() ? 0 : PortOfItem(selected.front());
}

void frmCommunicationSettings::setComPort(std::int16_t n) {
    // Returns before the selection is cleared, so a number out of range leaves the present
    // selection alone.
    if (n < FirstPort || n > LastPort)
        return;
    lstComPorts.clearSelection();
    for (int i = 0; i < lstComPorts.count(); ++i) {
        QListWidgetItem* item = lstComPorts.item(i);
        const int port = PortOfItem(item);
        // Relies on the list being in ascending order, as Form_Activate() fills it. With ports 1,
        // 4 and 7 listed and n = 5, items 1 and 4 are passed over and 7 ends the search with
        // nothing selected.
        if (port < n)
            continue;
        if (port == n) {
            lstComPorts.scrollToItem(item, QAbstractItemView::PositionAtTop);
            item->setSelected(true);
            lstComPorts.setCurrentItem(item);
        }
        return;
    }
}

void frmCommunicationSettings::cmdOK_Click() {
    if (lstComPorts.selectedItems().isEmpty()) {
        ui::MsgBox(sPleaseSelectPort, ui::vbOKOnly, sNoPortSelected);
        return;
    }
    // The tag is set before hide(), because hiding ends the modal loop and the caller then reads
    // Tag().
    tag_ = QStringLiteral("True");
    hide();
}

void frmCommunicationSettings::cmdCancel_Click() {
    tag_ = QStringLiteral("False");
    hide();
}

void frmCommunicationSettings::closeEvent(QCloseEvent* event) {
    // The close itself is refused and replaced by the Cancel path, so the close box also leaves
    // "False" in the tag and the dialog stays available for the next showing.
    event->ignore();
    cmdCancel_Click();
}

// Escape: as Cancel.
void frmCommunicationSettings::reject() {
    cmdCancel_Click();
}
