// The measurement window's Start/Cancel button and its Options button.

#include "core/modXlate.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "run/frmLumiTerm.h"

#include <QApplication>
#include <QPointer>

namespace {

const QColor Green(0, 255, 0);
const QColor Red(255, 0, 0);

} // namespace

void frmLumiTerm::createStartCancelButtons(QLayout* layout) {
    sStart = QStringLiteral("Start");
    cmdCancel = QStringLiteral("Cancel");
    cmdStartCancel = new QPushButton(sStart, this);
    cmdStartCancel->setObjectName(QStringLiteral("cmdStartCancel"));
    cmdOptions = new QPushButton(QStringLiteral("Options"), this);
    cmdOptions->setObjectName(QStringLiteral("cmdOptions"));
    layout->addWidget(cmdStartCancel);
    layout->addWidget(cmdOptions);
    connect(cmdOptions, &QPushButton::clicked, this, [this] { cmdOptions_Click(); });
    // The wizard's template choice disables Options until the editor has
    // loaded the new protocol.
    frmProtocolCreationWizard::SetOptionsButtonSwitch(
        [window = QPointer<frmLumiTerm>(this)](bool enabled) {
            // The switch is held outside this window and may be called after the window is gone,
            // so it goes through a QPointer and then does nothing.
            if (window)
                window->cmdOptions->setEnabled(enabled);
        });
    cmdStartCancelConfigure(QStringLiteral("Disable"));
}

void frmLumiTerm::fetchStartCancelTexts() {
    // Fetched once the window exists: the lookup may place the office's
    // windows, which asks this window where it is.
    if (startCancelTextsFetched_ || modXlate::TranslationsWorkbookName.isEmpty())
        return;
    // Set before the lookup, so that a nested call arriving during it returns at once instead of
    // opening the block again.
    startCancelTextsFetched_ = true;
    modXlate::SelectBlock(QStringLiteral("frmLumiTerm"));
    modXlate::InitializeBlock();
    modXlate::GetText(QStringLiteral("sStart"), sStart);
    modXlate::GetText(QStringLiteral("cmdCancel"), cmdCancel);
    modXlate::EndBlock();
}

// Only the first letter of sMode counts, in either case: S shows Start in green, C shows Cancel in
// red, E enables the button with its present caption. Anything else, "Disable" or an empty string
// included, greys it out and leaves the caption alone.
void frmLumiTerm::cmdStartCancelConfigure(const QString& sMode) {
    if (IsLoaded())
        fetchStartCancelTexts();
    const QString letter = sMode.left(1).toUpper();
    bool enabled = true;
    if (letter == QLatin1String("S")) {
        cmdStartCancel->setText(sStart);
        startCancelColor_ = Green;
    } else if (letter == QLatin1String("C")) {
        cmdStartCancel->setText(cmdCancel);
        startCancelColor_ = Red;
    } else if (letter == QLatin1String("E")) {
        // The colour follows from the caption: text equal to sStart gives green, other text gives
        // red.
        startCancelColor_ = cmdStartCancel->text() == sStart ? Green : Red;
    } else {
        // An invalid colour leads to an empty style sheet below, which returns the button to its
        // default look.
        startCancelColor_ = QColor();
        enabled = false;
    }
    cmdStartCancel->setStyleSheet(
        startCancelColor_.isValid()
            ? QStringLiteral("QPushButton { background-color: %1; color: black; }")
                  .arg(startCancelColor_.name())
            : QString());
    cmdStartCancel->setEnabled(enabled);
}

void frmLumiTerm::cmdOptions_Click() {
    // Events are handled below and while the editor is open, so this window may be destroyed
    // before control comes back.
    QPointer<frmLumiTerm> alive(this);
    cmdOptions->setEnabled(false);
    cmdStartCancelConfigure(QStringLiteral("Disable"));
    frmNewOptions& editor = frmNewOptions::Instance();
    editor.SetTag(QStringLiteral("Options button clicked"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the disabled buttons and the wait cursor appear before the editor starts its work.
    QCoreApplication::processEvents();
    // Shown modally; Start stays disabled unless the load enables it for a
    // complete, legal protocol.
    editor.Showform();
    // Override cursors are stacked, so the loop also removes those pushed while the editor was
    // loading.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (alive)
        cmdOptions->setEnabled(true);
}
