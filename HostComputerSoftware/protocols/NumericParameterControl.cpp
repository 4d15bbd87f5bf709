#include "protocols/NumericParameterControl.h"

#include "protocols/ControlTag.h"
#include "runtime/Basic.h"

#include <QGridLayout>
#include <QValidator>
#include <cmath>

namespace {

// The part of a design text after its first comma, searched from the second
// character on; the leading number of the rest is the value before it.
QString afterComma(const QString& text) {
    const qsizetype comma = text.indexOf(u',', 1);
    return comma < 0 ? QString() : text.mid(comma + 1);
}

// Keeps the operator from typing beyond the limit; a longer text put there
// by code is shown in full and may still be shortened.
class TypingLimit : public QValidator {
public:
    TypingLimit(int limit, QLineEdit* box) : QValidator(box), limit_(limit) {
        connect(box, &QLineEdit::textChanged, this,
                [this](const QString& text) { length_ = text.size(); });
    }
    State validate(QString& input, int&) const override {
        return input.size() > limit_ && input.size() > length_ ? Invalid : Acceptable;
    }

private:
    int limit_;
    qsizetype length_ = 0; // of the text before the edit being judged
};

} // namespace

NumericParameterSpec NumericParameterSpec::Of(const QLabel& lblHidden) {
    NumericParameterSpec spec = OfDisplayTag(TagOf(&lblHidden));
    const QString tip = lblHidden.toolTip();
    const QString rest = afterComma(tip);
    spec.threshold = basic::CLng(basic::Val(tip));
    spec.stepAbove = basic::CLng(basic::Val(rest));
    spec.stepAtOrBelow = basic::CLng(basic::Val(afterComma(rest)));
    return spec;
}

NumericParameterSpec NumericParameterSpec::OfDisplayTag(const QString& tag) {
    NumericParameterSpec spec;
    spec.scale = basic::Val(tag);
    spec.format = afterComma(tag);
    return spec;
}

QString NumericParameterSpec::TextOf(std::int32_t value) const {
    return basic::FormatSingle(static_cast<float>(value) / static_cast<float>(scale), format);
}

std::int64_t NumericParameterSpec::ValueOfText(const QString& text, std::int32_t min,
                                               std::int32_t max) const {
    const double scaled = basic::Val(text) * scale;
    if (std::isnan(scaled))
        return min;
    const double rounded = std::nearbyint(scaled); // the default rounding: ties to even
    if (rounded < min)
        return min;
    if (rounded > max)
        return max;
    return static_cast<std::int64_t>(rounded);
}

NumericParameterControl::NumericParameterControl(const ProtocolFormat::NumericDesign& design,
                                                 QWidget* parent)
    : QObject(parent), name_(QString::fromLatin1(design.name)) {
    fra = new QGroupBox(parent);
    fra->setObjectName(QStringLiteral("fra") + name_);
    lbl = new QLabel(fra);
    lbl->setObjectName(QStringLiteral("lbl") + name_);
    lbl->setWordWrap(true);
    txtShow = new QLineEdit(fra);
    txtShow->setObjectName(QStringLiteral("txtShow") + name_);
    txtShow->setFixedWidth(56);
    txtShow->setAlignment(Qt::AlignRight);
    if (design.typingLimit > 0)
        txtShow->setValidator(new TypingLimit(design.typingLimit, txtShow));
    upd = new UpDownCounter(fra);
    upd->setObjectName(QStringLiteral("upd") + name_);
    lblHidden = new QLabel(fra);
    lblHidden->setObjectName(QStringLiteral("lblHidden") + name_);
    lblHidden->setVisible(false);
    SetTag(lblHidden, QString::fromLatin1(design.tag));
    lblHidden->setToolTip(QString::fromLatin1(design.toolTip));

    upd->SetMin(design.min);
    upd->SetMax(design.max);
    upd->SetValue(design.value);
    upd->SetIncrement(design.increment);
    lblHidden->setText(QString::number(upd->Value()));

    auto* layout = new QGridLayout(fra);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(lbl, 0, 0, 1, 3);
    layout->addWidget(txtShow, 1, 0);
    layout->addWidget(upd, 1, 1);
    layout->setColumnStretch(2, 1);

    connect(txtShow, &QLineEdit::textChanged, this,
            &NumericParameterControl::UpdCounterFromShowText);
    connect(upd, &UpDownCounter::ValueChanged, this, [this](std::int32_t value) {
        // The run reads the volumes from this caption: it follows every change.
        lblHidden->setText(QString::number(value));
        ShowTextFromUpdCounter();
    });
    connect(upd, &UpDownCounter::UpClick, this, &NumericParameterControl::IncrementAtThreshold);
}

void NumericParameterControl::UpdCounterFromShowText() {
    if (counterEcho_) {
        counterEcho_ = false;
        return;
    }
    textEcho_ = true;
    const NumericParameterSpec spec = NumericParameterSpec::Of(*lblHidden);
    const auto value =
        static_cast<std::int32_t>(spec.ValueOfText(txtShow->text(), upd->Min(), upd->Max()));
    upd->SetIncrement(spec.StepFor(value));
    upd->SetValue(value);
    textEcho_ = false; // an unchanged Value sends no echo to consume it
}

void NumericParameterControl::ShowTextFromUpdCounter() {
    if (textEcho_) {
        textEcho_ = false;
        return;
    }
    counterEcho_ = true;
    const NumericParameterSpec spec = NumericParameterSpec::Of(*lblHidden);
    upd->SetIncrement(spec.StepFor(upd->Value()));
    txtShow->setText(spec.TextOf(upd->Value()));
    counterEcho_ = false; // an unchanged text sends no echo to consume it
}

void NumericParameterControl::IncrementAtThreshold() {
    const NumericParameterSpec spec = NumericParameterSpec::Of(*lblHidden);
    if (upd->Value() == spec.threshold)
        upd->SetIncrement(spec.stepAbove);
}
