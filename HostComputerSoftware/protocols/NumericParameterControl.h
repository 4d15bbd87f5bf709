#pragma once

// A numeric protocol parameter as the options editor and the wizard show it:
// five controls named after the parameter X,
//
//   txtShow X   the value in display units (seconds, runs, microlitres), as
//               typed or as formatted from the counter; typing limit
//   upd X       the authoritative value in internal units (Value, Min, Max,
//               Increment), the one that is loaded, stored and run
//   lblHidden X invisible; caption = the counter's Value, always; Tag =
//               "scale,format"; ToolTipText = "threshold,stepAbove,stepAtOrBelow"
//   fra X       the frame around them
//   lbl X       the caption
//
// Typing sets the counter (rounded, halves to even, clamped) and leaves the
// text as typed; a counter change (arrow or code) rewrites the text in the
// display format. Each side marks the change it causes in the other, so that
// the echo is not processed; a mark never outlives its update.
//
// The counter steps on two grids joined at the threshold: by stepAtOrBelow
// up to the threshold, by stepAbove from it on; an off-grid value keeps its
// offset (999 ms, up, gives 1099 ms, then 2099 ms).

#include "protocols/ProtocolFormat.h"
#include "protocols/UpDownCounter.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <cstdint>

// The display and stepping rules a hidden label carries.
struct NumericParameterSpec {
    double scale = 1; // internal units per display unit (1 or 1000)
    QString format;   // "0" whole numbers, "0.0" one decimal place
    std::int32_t threshold = 0;
    std::int32_t stepAbove = 1;
    std::int32_t stepAtOrBelow = 1;

    // Reads the hidden label's Tag and ToolTipText.
    static NumericParameterSpec Of(const QLabel& lblHidden);
    // Reads scale and format from a display tag alone ("1000,0.0"); the
    // wizard's value labels carry such tags.
    static NumericParameterSpec OfDisplayTag(const QString& tag);
    // The Increment for a Value: stepAbove above the threshold, else
    // stepAtOrBelow.
    std::int32_t StepFor(std::int32_t value) const {
        return value > threshold ? stepAbove : stepAtOrBelow;
    }
    // The text of a counter Value in display units: Value / scale in single
    // precision, in the display format.
    QString TextOf(std::int32_t value) const;
    // The counter Value of a typed text: its leading number ("." as decimal
    // point, whatever the locale; none gives 0) times scale, rounded to the
    // nearest whole number with ties to even, clamped to [min, max] also
    // when it lies beyond 32 bits.
    std::int64_t ValueOfText(const QString& text, std::int32_t min, std::int32_t max) const;
};

class NumericParameterControl : public QObject {
    Q_OBJECT
public:
    // Creates the five controls of member `design.name` in `parent` (the
    // frame's parent), at their design values, and couples them.
    NumericParameterControl(const ProtocolFormat::NumericDesign& design, QWidget* parent);

    QString Name() const { return name_; }
    QLineEdit* txtShow;
    UpDownCounter* upd;
    QLabel* lblHidden;
    QGroupBox* fra;
    QLabel* lbl;

    // The echo marks (clear between updates).
    bool TextEchoMark() const { return textEcho_; }
    bool CounterEchoMark() const { return counterEcho_; }

    // Runs when the text changes (operator typing or code).
    void UpdCounterFromShowText();
    // Runs when the counter's Value changes (arrow press or code).
    void ShowTextFromUpdCounter();
    // Runs when the operator presses the up arrow, before the step.
    void IncrementAtThreshold();

private:
    QString name_;
    bool textEcho_ = false;
    bool counterEcho_ = false;
};
