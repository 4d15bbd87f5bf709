#include "protocols/frmNewOptions.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {

QPointer<frmNewOptions>& theEditor() {
    static QPointer<frmNewOptions> editor;
    return editor;
}

QLabel* pointerLabel(QWidget* parent, QLayout* layout, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    layout->addWidget(label);
    return label;
}

} // namespace

frmNewOptions& frmNewOptions::Instance() {
    if (!theEditor())
        theEditor() = new frmNewOptions;
    return *theEditor();
}

bool frmNewOptions::IsLoaded() {
    return !theEditor().isNull();
}

void frmNewOptions::Unload() {
    delete theEditor().data();
}

frmNewOptions::frmNewOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmNewOptions"));
    setWindowTitle(QStringLiteral("Plate Setup and Options"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lblNextPreInjectionData1 = pointerLabel(this, layout, "lblNextPreInjectionData1");
    lblNextPreInjectionTime1 = pointerLabel(this, layout, "lblNextPreInjectionTime1");
    lblNextPreInjectionData2 = pointerLabel(this, layout, "lblNextPreInjectionData2");
    lblNextPreInjectionTime2 = pointerLabel(this, layout, "lblNextPreInjectionTime2");
    lblNextPostInjection1Data1 = pointerLabel(this, layout, "lblNextPostInjection1Data1");
    lblNextPostInjection1Time1 = pointerLabel(this, layout, "lblNextPostInjection1Time1");
    lblNextPostInjection1Data2 = pointerLabel(this, layout, "lblNextPostInjection1Data2");
    lblNextPostInjection1Time2 = pointerLabel(this, layout, "lblNextPostInjection1Time2");
    lblNextPostInjection2Data1 = pointerLabel(this, layout, "lblNextPostInjection2Data1");
    lblNextPostInjection2Time1 = pointerLabel(this, layout, "lblNextPostInjection2Time1");
    lblNextPostInjection2Data2 = pointerLabel(this, layout, "lblNextPostInjection2Data2");
    lblNextPostInjection2Time2 = pointerLabel(this, layout, "lblNextPostInjection2Time2");
    txtDataStorageOrientation = new QLineEdit(this);
    txtDataStorageOrientation->setObjectName(QStringLiteral("txtDataStorageOrientation"));
    layout->addWidget(txtDataStorageOrientation);
}

std::array<QLabel*, 12> frmNewOptions::DataStoragePointerLabels() const {
    return {lblNextPreInjectionData1,   lblNextPreInjectionTime1,   lblNextPreInjectionData2,
            lblNextPreInjectionTime2,   lblNextPostInjection1Data1, lblNextPostInjection1Time1,
            lblNextPostInjection1Data2, lblNextPostInjection1Time2, lblNextPostInjection2Data1,
            lblNextPostInjection2Time1, lblNextPostInjection2Data2, lblNextPostInjection2Time2};
}
