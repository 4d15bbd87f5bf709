#pragma once

// The measurement window: the operator's window of a run. The program has one;
// start-up shows it, shutdown unloads it. Code that needs it before it is
// shown (placing the office's windows below it) creates it without showing it.

#include <QColor>
#include <QFrame>
#include <QLayout>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <array>

class frmLumiTerm : public QWidget {
    Q_OBJECT
public:
    // The one measurement window; created without being shown when it is not
    // loaded.
    static frmLumiTerm& Instance();
    static bool IsLoaded();
    static void Unload();

    // The window's rectangle on the screen in pixels, frame included, as the
    // window system reports it: right and bottom are the first pixel column
    // and row past the window.
    struct ScreenRectangle {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
    };
    ScreenRectangle WindowRect() const;

    // The screen the window is on (the primary screen before it is placed).
    QScreen* Screen() const;

    // Opens the main window's port when it is closed, empties the link's
    // input and connects, passing the offer of newer files on. True when the
    // instrument is connected; then the injector-maintenance panel for the
    // number of initialized pumps is the one shown. A port that cannot be
    // opened and a failed connection are explained in a box.
    bool ConnectToAlderaAndShowPumpMaintenance(bool bLookForNewerFirmwareOrSoftlogic);
    // Shows the auto-sense panel (index 3) in place of the panels for 0, 1
    // and 2 pumps: after a download nobody knows which pumps are fitted.
    void ShowPumpsUnknown();

    // The injector-maintenance panels: index 0, 1 and 2 for that many
    // initialized pumps, 3 the auto-sense panel. Their contents come with the
    // injectors' maintenance.
    static constexpr int PumpPanelCount = 4;
    std::array<QFrame*, PumpPanelCount> fraPumps{};
    // The index of the panel shown; -1 when none is.
    int VisiblePumpPanel() const;
    // Empty until the first activation has run, then "Active".
    QString Tag;

    // The first activation (later ones do nothing): lays the office out
    // beside and below this window, then minimises it.
    void Form_Activate();

    // ---- Start/Cancel and Options (frmLumiTermStartCancel.cpp) -------------
    QPushButton* cmdStartCancel = nullptr;
    QPushButton* cmdOptions = nullptr;
    // The button's two captions: keys "sStart" and "cmdCancel" of block
    // "frmLumiTerm".
    QString sStart;
    QString cmdCancel;
    // "Start", "Cancel", "Enable" or anything else (disabled), by the first
    // letter.
    void cmdStartCancelConfigure(const QString& sMode);
    // The background colour of cmdStartCancel; invalid: the system's button
    // face.
    QColor StartCancelColor() const { return startCancelColor_; }
    // The options editor, for the operator to see and change the protocol.
    void cmdOptions_Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    explicit frmLumiTerm(QWidget* parent = nullptr);
    void ShowPumpPanel(int index);
    void createStartCancelButtons(QLayout* layout);
    void fetchStartCancelTexts();
    QColor startCancelColor_;
    bool startCancelTextsFetched_ = false;
};
