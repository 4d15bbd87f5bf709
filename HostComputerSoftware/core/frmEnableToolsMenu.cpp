/*
 * Compares a typed pass phrase with two stored settings and shows or hides the Tools menu action
 * accordingly. The constructor builds the dialog from member controls with English texts, then has
 * TranslateCaptions replace these and load the two messages the OK handler needs. A match ends the
 * dialog as accepted; a mismatch offers another try, and an answer other than Retry ends it as
 * rejected. The outcome stays in the action's visibility after the dialog is gone.
 */
#include "core/frmEnableToolsMenu.h"

#include "core/DialogPlacement.h"
#include "core/modXlate.h"
#include "ui/MsgBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QProxyStyle>

namespace ToolsMenuPassPhrase {

// The phrases the installation ships with, in their stored form.
const PassPhrase::Setting& First() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const PassPhrase::Setting setting{
        QStringLiteral("Tools menu pass phrase 1"),
        QStringLiteral("pbkdf2-sha256:100000:ed433e6709850d82895f1e2320ec868d:"
                       "36fc0a21dc244cbf383aaeba36c7bcd68ed3509b7718d8ea92a216cdbf493e5f")};
    return setting;
}

const PassPhrase::Setting& Second() {
    static const PassPhrase::Setting setting{
        QStringLiteral("Tools menu pass phrase 2"),
        QStringLiteral("pbkdf2-sha256:100000:f45fc9cb7717010fd55f94f0f4547684:"
                       "04fb581ac2cd604810115b7ba04f708ad10ea042596780e1677293272e5a543a")};
    return setting;
}

// The second phrase is checked only when the first does not match. The entry is handed on as
// typed.
bool Matches(const QString& entry) {
    return PassPhrase::Matches(First(), entry) || PassPhrase::Matches(Second(), entry);
}

} // namespace ToolsMenuPassPhrase

namespace {

// Each character of the entry is shown as "*".
class StarMask : public QProxyStyle {
public:
    // For this hint the return value is the code of the character drawn in password mode. Other
    // hints go to the base style, so the field otherwise looks as usual.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

frmEnableToolsMenu::frmEnableToolsMenu(QAction* toolsMenu, QWidget* parent)
    : QDialog(parent), mnuTools(toolsMenu) {
    setObjectName(QStringLiteral("frmEnableToolsMenu"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lblEnterNewPassword.setObjectName(QStringLiteral("lblEnterNewPassword"));
    lblPassword.setObjectName(QStringLiteral("lblPassword"));
    txtPassword.setObjectName(QStringLiteral("txtPassword"));
    cmdEnterNewPassword.setObjectName(QStringLiteral("cmdEnterNewPassword"));
    cmdCancel.setObjectName(QStringLiteral("cmdCancel"));

    setWindowTitle(QStringLiteral("Enable the 'Tools' Menu"));
    lblEnterNewPassword.setText(QStringLiteral(
        "The Tools Menu provides diagnostic information and internal parameter controls for "
        "Maravel.  Normal operation does not require access to the Tools Menu."));
    lblEnterNewPassword.setWordWrap(true);
    lblPassword.setText(QStringLiteral("Password:"));
    txtPassword.setEchoMode(QLineEdit::Password);
    // setStyle does not take ownership, so the dialog becomes the parent. Its children are deleted
    // in the base destructor, after the member controls, so the style outlives txtPassword.
    auto* mask = new StarMask;
    mask->setParent(this);
    txtPassword.setStyle(mask);
    cmdEnterNewPassword.setText(QStringLiteral("&OK"));
    cmdEnterNewPassword.setDefault(true);
    cmdEnterNewPassword.setAutoDefault(true);
    cmdCancel.setText(QStringLiteral("&Cancel"));
    // Keeps Cancel from becoming the default button when it gets the focus.
    cmdCancel.setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(&lblEnterNewPassword, 0, 0, 1, 2);
    layout->addWidget(&lblPassword, 1, 0);
    layout->addWidget(&txtPassword, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(&cmdEnterNewPassword);
    buttons->addWidget(&cmdCancel);
    layout->addLayout(buttons, 2, 0, 1, 2);
    // The label wraps its words, so its height depends on its width; this minimum gives adjustSize
    // a sensible width to start from.
    lblEnterNewPassword.setMinimumWidth(360);

    connect(&cmdEnterNewPassword, &QPushButton::clicked, this,
            &frmEnableToolsMenu::cmdEnterNewPassword_Click);
    // Enter in the entry presses OK, the dialog's default button (the entry
    // passes the key on to the dialog).
    connect(&cmdCancel, &QPushButton::clicked, this, &frmEnableToolsMenu::cmdCancel_Click);
    // Runs before adjustSize, so that the dialog is sized for the translated texts.
    TranslateCaptions();

    adjustSize();
    DialogPlacement::CentreOn(*this, parent);
}

frmEnableToolsMenu::~frmEnableToolsMenu() {
    // The controls are members: take them out of the layout before they go.
    for (QWidget* control : std::initializer_list<QWidget*>{
             &lblEnterNewPassword, &lblPassword, &txtPassword, &cmdEnterNewPassword, &cmdCancel})
        control->setParent(nullptr);
}

void frmEnableToolsMenu::TranslateCaptions() {
    modXlate::SelectBlock(QStringLiteral("frmEnableToolsMenu"));
    modXlate::InitializeBlock();
    QString text;
    modXlate::GetText(QStringLiteral("Me.Caption"), text);
    setWindowTitle(text);
    modXlate::GetText(QStringLiteral("lblEnterNewPassword"), text);
    lblEnterNewPassword.setText(text);
    modXlate::GetText(QStringLiteral("lblPassword"), text);
    lblPassword.setText(text);
    modXlate::GetText(QStringLiteral("cmdCancel"), text);
    cmdCancel.setText(text);
    // The key of this text is "cmdOK", which differs from the button's object name.
    modXlate::GetText(QStringLiteral("cmdOK"), text);
    cmdEnterNewPassword.setText(text);
    modXlate::GetText(QStringLiteral("sWrongPassword"), sWrongPassword);
    modXlate::GetText(QStringLiteral("sPasswordError"), sPasswordError);
    modXlate::EndBlock();
}

void frmEnableToolsMenu::cmdEnterNewPassword_Click() {
    if (ToolsMenuPassPhrase::Matches(txtPassword.text())) {
        if (mnuTools)
            mnuTools->setVisible(true);
        accept();
        return;
    }
    // A wrong entry also hides a menu that an earlier right one had shown.
    if (mnuTools)
        mnuTools->setVisible(false);
    // Emptied before the box appears, so that Retry starts with a blank field.
    txtPassword.clear();
    if (ui::MsgBox(sWrongPassword, ui::vbRetryCancel | ui::vbExclamation, sPasswordError) ==
        ui::vbRetry) {
        txtPassword.setFocus();
        return;
    }
    reject();
}

// Leaves the action untouched: a menu shown earlier stays shown, unlike after a wrong entry.
void frmEnableToolsMenu::cmdCancel_Click() {
    reject();
}
