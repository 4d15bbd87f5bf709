#pragma once
// The options editor, created afresh for each test with the English texts of
// the translations workbook's source.

#include "core/modXlate.h"
#include "protocols/frmNewOptions.h"
#include "support/xlate/XlateFromSource.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace editortest {

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        frmNewOptions::Unload();
        modXlate::Initialize();
    }
    void TearDown() override {
        frmNewOptions::Unload();
        xlatesource::ClearOmissions();
        modXlate::Close();
    }
    static frmNewOptions& editor() { return frmNewOptions::Instance(); }
};

// Keys typed by the operator, one by one (the typing limit applies).
inline void Type(QWidget* box, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(box, &release);
    }
}

} // namespace editortest
