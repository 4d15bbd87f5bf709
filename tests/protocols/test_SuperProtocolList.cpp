// The super-protocol's member list: relative paths, the four editing
// buttons with the cut buffer, the member file choice and its start folder.
#include "EditorFixture.h"
#include "core/RegistryStore.h"
#include "core/modExcel.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "protocols/ProtocolPaths.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using editortest::EditorTest;
using testsupport::ScriptedDialogs;

// ------------------------------------------------------------------ paths

TEST(ProtocolPaths, MembersInOrNextToTheFolderAreListedRelative) {
    struct Case {
        const char* path;
        const char* listed;
    };
    // The folder is C:\Data\P throughout. Files below it get ".\", files elsewhere below its
    // parent C:\Data get "..\", and the rest keep their full path. A match must end at a
    // separator, or C:\Data\P2\c.xls would pass for a file inside P.
    const Case cases[] = {
        {"C:\\Data\\P\\a.xls", ".\\a.xls"},       {"C:\\Data\\Q\\b.xls", "..\\Q\\b.xls"},
        {"C:\\Data\\P2\\c.xls", "..\\P2\\c.xls"}, // P2 is not P
        {"C:\\Other\\d.xls", "C:\\Other\\d.xls"}, {"C:\\Data\\P\\sub\\e.xls", ".\\sub\\e.xls"},
        {"/data/P/f.xls", "/data/P/f.xls"}, // another root: unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ProtocolPaths::RelativeToFolder(QLatin1String(c.path), QStringLiteral("C:\\Data\\P")),
            QLatin1String(c.listed))
            << c.path;
    // Either separator; the relative forms keep backslashes.
    EXPECT_EQ(
        ProtocolPaths::RelativeToFolder(QStringLiteral("/data/P/a.xls"), QStringLiteral("/data/P")),
        QStringLiteral(".\\a.xls"));
    // The parent form works at any depth: everything after /data/ is kept, with its slashes turned
    // into backslashes.
    EXPECT_EQ(ProtocolPaths::RelativeToFolder(QStringLiteral("/data/Q/x/b.xls"),
                                              QStringLiteral("/data/P")),
              QStringLiteral("..\\Q\\x\\b.xls"));
    // The same whole-name rule with forward slashes: PP begins with P but is a neighbour of it.
    EXPECT_EQ(ProtocolPaths::RelativeToFolder(QStringLiteral("/data/PP/b.xls"),
                                              QStringLiteral("/data/P")),
              QStringLiteral("..\\PP\\b.xls"));
    // A folder without a separator has no parent.
    EXPECT_EQ(ProtocolPaths::RelativeToFolder(QStringLiteral("C:\\x.xls"), QStringLiteral("C:")),
              QStringLiteral(".\\x.xls"));
    // With no parent to relate to, a path outside the folder stays absolute.
    EXPECT_EQ(ProtocolPaths::RelativeToFolder(QStringLiteral("D:\\x.xls"), QStringLiteral("C:")),
              QStringLiteral("D:\\x.xls"));
}

TEST(ProtocolPaths, RelativeFormsResolveAgainstTheFolderWithEitherSeparator) {
    struct Case {
        const char* member;
        const char* file;
    };
    // A relative form needs a separator right after its dots, so "..x.xls" is an ordinary name and
    // comes back without the folder in front. A rooted path ignores the folder and only has its
    // backslashes turned into slashes.
    const Case cases[] = {
        {".\\a.xls", "/data/P/a.xls"},
        {"./a.xls", "/data/P/a.xls"},
        {"..\\Q\\b.xls", "/data/Q/b.xls"},
        {"../Q/b.xls", "/data/Q/b.xls"},
        {"/abs/c.xls", "/abs/c.xls"},
        {"\\abs\\c.xls", "/abs/c.xls"},
        {"..x.xls", "..x.xls"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ProtocolPaths::ResolveMemberPath(QLatin1String(c.member), QStringLiteral("/data/P")),
            QLatin1String(c.file))
            << c.member;
}

TEST(ProtocolPaths, TheFolderOfAWorkbookIsFoundBeforeItsName) {
    // The workbook's name is matched without regard to case, so "super.XLS" still fits the end of
    // the path.
    EXPECT_EQ(ProtocolPaths::WorkbookFolder(QStringLiteral("C:\\Data\\P\\Super.xls"),
                                            QStringLiteral("super.XLS")),
              QStringLiteral("C:\\Data\\P"));
    // Without a name to match, the folder is still found from the path alone.
    EXPECT_EQ(ProtocolPaths::WorkbookFolder(QStringLiteral("/data/P/Super.xls"), QString()),
              QStringLiteral("/data/P"));
    // A path that is nothing but the name has no folder, and the result is empty.
    EXPECT_EQ(
        ProtocolPaths::WorkbookFolder(QStringLiteral("Super.xls"), QStringLiteral("Super.xls")),
        QString());
}

// ------------------------------------------------------------------ the list

class SuperProtocolList : public EditorTest {
protected:
    // Points the settings, the Personal folder and the workbook at test values, so that the tests
    // neither read nor change the user's own. These are globals, which is why TearDown has to
    // reset each of them.
    void SetUp() override {
        EditorTest::SetUp();
        // The settings file and the Personal folder set below both lie in this temporary folder,
        // so it must exist first.
        ASSERT_TRUE(folder.isValid());
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, folder.filePath("user.reg"));
        savedKeyPath = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, folder.path());
        // Members are listed relative to this workbook's folder, /data/P, which the insert and
        // replace test relies on.
        modExcel::WorkbookPath = QStringLiteral("/data/P/Super.xls");
        modExcel::WorkbookName = QStringLiteral("Super.xls");
    }
    // Runs before the fixture's members are destroyed, so the settings file and the Personal
    // folder are let go while the temporary folder still exists.
    void TearDown() override {
        registry::SetSettingsFile(registry::HKEY_CURRENT_USER, {});
        modXlate::RegistryKeyPath = savedKeyPath;
        modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, {});
        modExcel::WorkbookPath.clear();
        modExcel::WorkbookName.clear();
        EditorTest::TearDown();
    }
    // Calls the click handler itself so that the buttons are brought up to date for the new list,
    // even if filling it changed no selection.
    void fill(const QStringList& items) {
        editor().lstSuperProtocol->clear();
        editor().lstSuperProtocol->addItems(items);
        editor().lstSuperProtocol_Click();
    }
    QStringList items() const {
        QStringList out;
        for (int i = 0; i < editor().lstSuperProtocol->count(); ++i)
            out << editor().lstSuperProtocol->item(i)->text();
        return out;
    }
    // The Select flag adds each row to the selection instead of replacing it: select({1}) followed
    // by select({2}) leaves two rows selected.
    void select(std::initializer_list<int> rows) {
        for (int row : rows) {
            editor().lstSuperProtocol->setCurrentRow(row, QItemSelectionModel::Select);
        }
    }
    QTemporaryDir folder;
    QString savedKeyPath;
};

TEST_F(SuperProtocolList, TheButtonsFollowTheSelection) {
    frmNewOptions& e = editor();
    // With nothing selected only Insert can work, since it may add at the end. Replace and Cut
    // need a row, and Paste needs something in the cut buffer.
    fill({"a", "b", "c"});
    EXPECT_TRUE(e.cmdSuperProtocolInsert->isEnabled());
    EXPECT_FALSE(e.cmdSuperProtocolReplace->isEnabled());
    EXPECT_FALSE(e.cmdSuperProtocolCut->isEnabled());
    EXPECT_FALSE(e.cmdSuperProtocolPaste->isEnabled());
    select({1});
    EXPECT_TRUE(e.cmdSuperProtocolInsert->isEnabled());
    EXPECT_TRUE(e.cmdSuperProtocolCut->isEnabled());
    select({2});
    EXPECT_FALSE(e.cmdSuperProtocolInsert->isEnabled()); // two selected
    EXPECT_TRUE(e.cmdSuperProtocolReplace->isEnabled());
    // Deselecting all clears the missing-file warning.
    e.lblSuperProtocolNoSuchFile->setVisible(true);
    frmNewOptions::SetBackColor(e.lstSuperProtocol, QColor(255, 255, 128));
    // No handler is called here: the list's own selection change has to clear the warning.
    e.lstSuperProtocol->clearSelection();
    // isHidden() tells whether the label itself was hidden; isVisible() would also be false merely
    // because the window is not shown.
    EXPECT_TRUE(e.lblSuperProtocolNoSuchFile->isHidden());
    // An invalid colour means the list has no background of its own any more.
    EXPECT_FALSE(frmNewOptions::BackColor(e.lstSuperProtocol).isValid());
    EXPECT_TRUE(e.lblDefaultsWereUsed->isHidden());
}

TEST_F(SuperProtocolList, CutAndPasteMoveWholeItemsCommasAndAll) {
    frmNewOptions& e = editor();
    fill({"a", "b,with comma.xls", "c", "d", "e"});
    // Removing row 1 moves "d" from row 3 to row 2, so the cut has to allow for shifting rows. The
    // buffer keeps the items in list order.
    select({1, 3});
    e.cmdSuperProtocolCut_Click();
    EXPECT_EQ(items(), QStringList({"a", "c", "e"}));
    EXPECT_EQ(e.SuperProtocolCutBuffer, QStringList({"b,with comma.xls", "d"}));
    EXPECT_TRUE(e.cmdSuperProtocolPaste->isEnabled());
    e.cmdSuperProtocolPaste_Click();
    EXPECT_EQ(items(), QStringList({"a", "c", "e", "b,with comma.xls", "d"}));
    // Pasting does not empty the buffer, so the same two items go in again: 5 + 2 = 7.
    e.cmdSuperProtocolPaste_Click();
    EXPECT_EQ(items().size(), 7);
    // With one item selected, pasting goes before it.
    select({1});
    // Row 1 is "c" by now, and both items land before it in their old order.
    e.cmdSuperProtocolPaste_Click();
    EXPECT_EQ(items().mid(0, 4), QStringList({"a", "b,with comma.xls", "d", "c"}));
}

TEST_F(SuperProtocolList, InsertAndReplaceListMembersRelativeToTheSuperProtocol) {
    frmNewOptions& e = editor();
    fill({"x", "y", "z"});
    ScriptedDialogs dialogs;
    // The answer is queued before the click because the handler asks for the file during the call.
    dialogs.answerFileDialog(QStringLiteral("/data/P/new.xls"));
    e.cmdSuperProtocolInsert_Click(); // nothing selected: at the end
    EXPECT_EQ(items(), QStringList({"x", "y", "z", ".\\new.xls"}));
    EXPECT_EQ(dialogs.fileDialogTitles().back(), e.texts().sChooseProtocolToAdd);

    select({0, 1, 2});
    // One answer is used for each selected row, from the top down; std::nullopt stands for a
    // cancelled dialog. /data/Q shares the parent /data and is listed relative, while /other does
    // not and stays absolute.
    dialogs.answerFileDialog(QStringLiteral("/data/Q/one.xls"));
    dialogs.answerFileDialog(std::nullopt); // the second is kept
    dialogs.answerFileDialog(QStringLiteral("/other/three.xls"));
    e.cmdSuperProtocolReplace_Click();
    EXPECT_EQ(items(), QStringList({"..\\Q\\one.xls", "y", "/other/three.xls", ".\\new.xls"}));
    // The row whose dialog was cancelled stays selected, and a replaced row loses its selection.
    EXPECT_TRUE(e.lstSuperProtocol->item(1)->isSelected());
    EXPECT_FALSE(e.lstSuperProtocol->item(0)->isSelected());
}

TEST_F(SuperProtocolList, TheFileChoiceStartsInTheFolderOfTheLastWorkbook) {
    frmNewOptions& e = editor();
    // No "Old Workbook": the Personal folder, and an empty value is stored.
    EXPECT_EQ(e.PathToLastFolderUsed(), folder.path());
    QVariant stored;
    // The query must succeed: that is what tells a stored empty value from no value at all.
    ASSERT_TRUE(modRegistry::QueryValueUnderKey(modRegistry::HKEY_CURRENT_USER,
                                                modXlate::RegistryKeyPath,
                                                QStringLiteral("Old Workbook"), stored));
    EXPECT_EQ(stored.toString(), QString());
    // A stored path: its folder; a value without a separator: Personal.
    for (const auto& [value, expected] :
         {std::pair<QString, QString>{"/data/P/Last.xls", "/data/P"},
          {"C:\\Data\\Last.xls", "C:\\Data"},
          {"Last.xls", folder.path()}}) {
        // Each pass overwrites the value of the one before, so nothing needs removing in between.
        // The folder is whatever precedes the last separator of either kind.
        ASSERT_TRUE(modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER,
                                                  modXlate::RegistryKeyPath,
                                                  QStringLiteral("Old Workbook"), value));
        EXPECT_EQ(e.PathToLastFolderUsed(), expected) << value.toStdString();
    }
    // No folder at all: the message, and nothing is chosen.
    ASSERT_TRUE(modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER,
                                              modXlate::RegistryKeyPath,
                                              QStringLiteral("Old Workbook"), QString()));
    // Nothing creates "missing", so once the empty stored path leads to the Personal folder, that
    // folder does not exist either.
    modShell::SetSpecialFolder(modShell::CSIDL_PERSONAL, folder.filePath("missing"));
    ScriptedDialogs dialogs;
    // The event log is not open here: its own failure box comes first.
    dialogs.answer(
        ui::vbOK,
        QStringLiteral("Failure in modLog:AppendNewEntry.  Please exit the application."));
    dialogs.answer(ui::vbOK, {}, e.texts().sNoDefaultFolderForWorkbookSelection);
    EXPECT_EQ(e.ChooseWorkbookFile(), QString());
    // The failure is reported before any file dialog opens.
    EXPECT_TRUE(dialogs.fileDialogTitles().empty());
}

} // namespace
