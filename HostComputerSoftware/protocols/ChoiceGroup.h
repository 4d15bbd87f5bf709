#pragma once

// An enumerated protocol parameter X as the options editor shows it: a frame
// `fra`X, a group of option buttons `opt`X with the code as Index, and a
// hidden counter `upd`X that holds the code. The counter, not the buttons, is
// the value that is loaded, stored and run; the buttons mirror it. A code
// that no button shows (sensors code 4) leaves all buttons unchecked.

#include "protocols/ProtocolFormat.h"
#include "protocols/UpDownCounter.h"

#include <QGroupBox>
#include <QObject>
#include <QRadioButton>
#include <map>

class ChoiceGroup : public QObject {
    Q_OBJECT
public:
    // Creates frame, buttons and counter at their design values.
    ChoiceGroup(const ProtocolFormat::ChoiceDesign& design, QWidget* parent);

    QString Name() const { return name_; }
    QGroupBox* fra;
    UpDownCounter* upd;
    // The button of a code; nullptr for a code without one.
    QRadioButton* opt(std::int32_t index) const;
    const std::map<std::int32_t, QRadioButton*>& Options() const { return options_; }
    // The checked button's code; -1 when none is checked.
    std::int32_t Checked() const;

    // Selects the button of `index` as code does; the click handler runs as
    // for the operator's click. A code without a button unchecks them all
    // and raises nothing.
    void Select(std::int32_t index);
    // Checks the button that shows the counter's Value (Select), or none.
    void ShowValue() { Select(upd->Value()); }

signals:
    // A button was chosen (by the operator or by Select): opt X_Click(Index).
    void Click(std::int32_t index);

private:
    void uncheckAll();
    QString name_;
    std::map<std::int32_t, QRadioButton*> options_;
};
