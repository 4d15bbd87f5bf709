#pragma once
// The Excel gateway over the binary's office: a new active workbook with the
// scratch cell "Temp", modExcel pointed at the office, and the gateway's
// module state, the options editor and the placement seams put back after
// each test.

#include "core/modExcel.h"
#include "protocols/frmNewOptions.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

namespace coretest {

class ModExcelTest : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        wb = NewWorkbook();
        sheet = wb.Sheets().Item(1);
        wb.Names().Add(QStringLiteral("Temp"), QStringLiteral("=Sheet1!$Z$1"));
        modExcel::ExcelApp = &app();
    }

    void TearDown() override {
        modExcel::ExcelApp = nullptr;
        modExcel::UtilitiesWorkbook = {};
        modExcel::TranslationsWorkbook = {};
        modExcel::SetMeasurementWindowPlaceSource({});
        modExcel::SetExcelVersionOverride({});
        frmNewOptions::Unload();
        testsupport::OfficeTest::TearDown();
    }

    QString refersTo(const QString& name) { return wb.Names().Item(name).RefersTo(); }

    static const QString& ExcelErrorTitle() {
        static const QString title = QStringLiteral("Excel error: ");
        return title;
    }

    excel::Workbook wb;
    excel::Worksheet sheet;
};

} // namespace coretest
