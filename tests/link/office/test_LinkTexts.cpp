// The link's texts from the shipped translations workbook, in a real office.
#include "../LinkTextsSource.h"
#include "core/modExcel.h"
#include "core/modXlate.h"
#include "support/OfficeFixture.h"

#include <gtest/gtest.h>

namespace {

// Lends the fixture's office application to modExcel for each case, so the texts LoadLinkTexts()
// puts into the link's global variables can be checked against the workbook's source.
class LinkTextsInOffice : public testsupport::OfficeTest {
protected:
    void SetUp() override { modExcel::ExcelApp = &app(); }
    void TearDown() override {
        // Closed while modExcel still points at the application; the base class tears down last.
        modXlate::Close();
        modExcel::ExcelApp = nullptr;
        OfficeTest::TearDown();
    }
};

TEST_F(LinkTextsInOffice, AreLoadedOnceFromBlockModQlon) {
    ASSERT_TRUE(modXlate::Initialize()); // the program folder's workbook
    for (const linktest::LinkTextVariable& variable : linktest::LinkTextVariables())
        variable.text->clear();
    modQlon::LoadLinkTexts();
    EXPECT_EQ(modXlate::CurrentBlock, QStringLiteral("modQlon"));
    const auto source = linktest::LinkTextSource();
    // WorkbookBlock() returns an empty list when its file cannot be opened, and the loops below
    // would then pass without comparing anything.
    ASSERT_EQ(source.size(), 26u);
    for (const linktest::LinkTextVariable& variable : linktest::LinkTextVariables())
        for (const auto& [key, text] : source)
            if (key == QLatin1String(variable.key)) {
                EXPECT_EQ(*variable.text, text) << variable.key;
            }

    // Loaded texts are not looked up again.
    modQlon::sOf = QStringLiteral("kept");
    // A second lookup would replace the marker in sOf.
    modQlon::LoadLinkTexts();
    EXPECT_EQ(modQlon::sOf, QStringLiteral("kept"));
}

} // namespace
