/*
 * Finds a user's manual in the support folder under the program's folder, lets the operator
 * confirm or change the file, and displays it in a text browser. All of this happens in the
 * constructor through Form_Load, so the file dialog comes up before the window itself is shown.
 * FindManual supplies the suggestion and Navigate decides whether the chosen file can be
 * displayed. The outcome is one of two states: the browser in a nearly screen-sized window, or a
 * small window with a message and an Exit button.
 */
#include "core/frmUsersManual.h"

#include "core/DialogPlacement.h"
#include "core/modXlate.h"
#include "runtime/ProgramFolder.h"
#include "ui/MsgBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

namespace {

// The window's measures are given in twips: 15 to a pixel.
constexpr int TwipsPerPixel = 15;
// The division drops the remainder: 50 twips give 3 pixels and 400 give 26.
int pixels(int twips) {
    return twips / TwipsPerPixel;
}

// The designed size, kept when the manual cannot be shown.
constexpr int DesignedWidth = 480;
constexpr int DesignedHeight = 240;

} // namespace

const QString frmUsersManual::SupportFolder = QStringLiteral("User Support");
// "Manual" must come after "User" and stand directly before a dot: "User Manual.pdf" matches,
// "User Manual 2.pdf" does not.
const QString frmUsersManual::ManualPattern = QStringLiteral("*User*Manual.*");

frmUsersManual::frmUsersManual(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmUsersManual"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    pdfViewer.setObjectName(QStringLiteral("pdfViewer"));
    fraCancelMePlease.setObjectName(QStringLiteral("fraCancelMePlease"));
    cmdExit.setObjectName(QStringLiteral("cmdExit"));
    lblCannotFindFile.setObjectName(QStringLiteral("lblCannotFindFile"));
    lblCannotShowManual.setObjectName(QStringLiteral("lblCannotShowManual"));

    setWindowTitle(QStringLiteral("User support"));
    cmdExit.setText(QStringLiteral("Exit"));
    lblCannotFindFile.setText(QStringLiteral("Cannot find the file: *User*Manual.*"));
    lblCannotShowManual.setText(QStringLiteral("Cannot display the user's manual"));
    dlgOpenDialogTitle = QStringLiteral("Choose a support file:");
    for (QLabel* label : {&lblCannotFindFile, &lblCannotShowManual}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
    }

    // The browser covers the window once the manual is loaded; until then it
    // stays hidden, as does the frame that says why nothing can be shown.
    pdfViewer.setParent(this);
    pdfViewer.setOpenExternalLinks(true);
    pdfViewer.setVisible(false);
    fraCancelMePlease.setParent(this);
    fraCancelMePlease.setFrameShape(QFrame::StyledPanel);
    auto* frame = new QVBoxLayout(&fraCancelMePlease);
    frame->addStretch();
    frame->addWidget(&lblCannotFindFile);
    frame->addWidget(&lblCannotShowManual);
    frame->addStretch();
    frame->addWidget(&cmdExit, 0, Qt::AlignHCenter);
    // Only one of the two messages is visible at a time. "Cannot find" is the starting choice;
    // Form_Load swaps them once a file was found but not displayed.
    lblCannotShowManual.setVisible(false);
    fraCancelMePlease.setVisible(false);
    resize(DesignedWidth, DesignedHeight);
    fraCancelMePlease.setGeometry(12, 12, DesignedWidth - 24, DesignedHeight - 24);

    connect(&cmdExit, &QPushButton::clicked, this, &QDialog::reject);
    Form_Load();
}

// As members, the controls must not be left for Qt to delete as children of the window or the
// frame.
frmUsersManual::~frmUsersManual() {
    // The controls are members: take them out of their layouts before they go.
    for (QWidget* control : std::initializer_list<QWidget*>{
             &lblCannotFindFile, &lblCannotShowManual, &cmdExit, &fraCancelMePlease, &pdfViewer})
        control->setParent(nullptr);
}

// Returns the bare file name, not a path, and the first by name when several match: "User
// Manual.htm" comes before "User Manual.pdf". The result is empty when the folder is missing or
// nothing matches.
QString frmUsersManual::FindManual(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    const QStringList names =
        dir.entryList({ManualPattern}, QDir::Files | QDir::Readable, QDir::Name);
    return names.isEmpty() ? QString() : names.first();
}

void frmUsersManual::Form_Load() {
    // 1.
    TranslateCaptions();
    // 2. From here on every error ends in the frame with the Exit button.
    bool shown = false;
    try {
        // 3.
        const QString folder = QDir(basic::AppPath()).filePath(SupportFolder);
        const QString found = FindManual(folder);
        // 4.
        if (!found.isEmpty()) {
            ui::OpenFileRequest request;
            request.title = dlgOpenDialogTitle;
            request.filter = QStringLiteral("All files (*)");
            request.initialFolder = folder;
            // The file found is only the suggestion; the operator may pick any other, so Navigate
            // checks what was chosen.
            request.fileName = found;
            const std::optional<QString> chosen = ui::GetOpenFileName(request);
            if (chosen && !chosen->isEmpty()) {
                // 4.2 The window takes the screen, 50 twips from its left and
                // top edges, and the browser the window.
                const QScreen* screen = QGuiApplication::primaryScreen();
                const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
                // The subtraction is done in twips and rounded once. On the 1024 by 768 fallback
                // the window becomes 1017 by 731 pixels, placed 3 pixels in, and the browser 1014
                // by 705.
                const int width = pixels(area.width() * TwipsPerPixel - 100);
                const int height = pixels(area.height() * TwipsPerPixel - 550);
                setGeometry(area.left() + pixels(50), area.top() + pixels(50), width, height);
                pdfViewer.setGeometry(0, 0, width - pixels(50), height - pixels(400));
                shown = Navigate(*chosen);
                if (shown)
                    pdfViewer.setVisible(true);
            }
            // Reached when the operator cancelled the file dialog as well as when Navigate refused
            // the file.
            if (!shown) {
                // 4.3
                lblCannotFindFile.setVisible(false);
                lblCannotShowManual.setVisible(true);
            }
        }
    } catch (const std::exception&) {
        lblCannotFindFile.setVisible(false);
        lblCannotShowManual.setVisible(true);
        // The exception may come after Navigate has succeeded, so the mark is taken back to make
        // step 5 run.
        shown = false;
    }
    // 5. The window keeps its designed size and place.
    if (!shown) {
        // Step 4.2 may already have enlarged the window for a file that then could not be
        // displayed, so size and place are set back.
        resize(DesignedWidth, DesignedHeight);
        DialogPlacement::CentreOn(*this, parentWidget());
        pdfViewer.setVisible(false);
        fraCancelMePlease.setVisible(true);
        // Pending events are delivered while the constructor is still running, so the window must
        // be fully set up by this point.
        QCoreApplication::processEvents();
    }
}

// The browser shows HTML and plain text; any other file (a PDF, a program)
// it cannot show.
bool frmUsersManual::Navigate(const QString& fileName) {
    const QFileInfo file(fileName);
    QFile probe(file.absoluteFilePath());
    if (!file.isFile() || !probe.open(QIODevice::ReadOnly))
        return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    // HTML counts as a kind of plain text here, so an .htm file passes this test and the next, a
    // .txt file only this one, and a PDF neither.
    if (!type.inherits(QStringLiteral("text/plain")))
        return false;
    if (type.inherits(QStringLiteral("text/html"))) {
        probe.close();
        // Pictures and links with relative names are looked up in the manual's own folder.
        pdfViewer.setSearchPaths({file.absolutePath()});
        pdfViewer.setSource(QUrl::fromLocalFile(file.absoluteFilePath()),
                            QTextDocument::HtmlResource);
        return !pdfViewer.source().isEmpty();
    }
    // The whole file is read at once and taken as UTF-8; markup in it appears as written.
    pdfViewer.setPlainText(QString::fromUtf8(probe.readAll()));
    return true;
}

// Uses the same margins as Form_Load. The test is isHidden because isVisible is also false while
// the window itself has not been shown yet.
void frmUsersManual::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The browser follows the window when the operator resizes it.
    if (!pdfViewer.isHidden())
        pdfViewer.resize(width() - pixels(50), height() - pixels(400));
}

void frmUsersManual::TranslateCaptions() {
    modXlate::SelectBlock(QStringLiteral("frmUsersManual"));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QStringLiteral("Me.Caption"), text);
    setWindowTitle(text);
    modXlate::GetText(QStringLiteral("lblCannotFindFile"), text);
    lblCannotFindFile.setText(text);
    modXlate::GetText(QStringLiteral("lblCannotShowManual"), text);
    lblCannotShowManual.setText(text);
    modXlate::GetText(QStringLiteral("cmdExit"), text);
    cmdExit.setText(text);
    // Goes straight into the member, since Form_Load passes it to the file dialog; this is why the
    // captions are fetched before the search.
    modXlate::GetText(QStringLiteral("dlgOpen.DialogTitle"), dlgOpenDialogTitle);
    modXlate::EndBlock();
}
