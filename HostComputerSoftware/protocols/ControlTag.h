#pragma once

// The Tag of a control: a free text that the windows keep on a control (a
// well's selection, a hidden label's display pattern), held as the
// control's "Tag" property.

#include <QObject>
#include <QString>
#include <QVariant>

inline QString TagOf(const QObject* control) {
    return control->property("Tag").toString();
}

inline void SetTag(QObject* control, const QString& tag) {
    control->setProperty("Tag", tag);
}
