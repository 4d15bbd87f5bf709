#pragma once

// Where a translated text goes in a window: the translated windows of the
// protocol workbooks name each text's target by the control's name.
//
//   "Me"               the window's caption
//   "Tab#n"            page n of the tab box named Tab
//   "X.ToolTipText"    the tool tip of control X
//   "X"                the caption of label, button or frame X
//
// A target the window does not have is passed over.

#include <QString>
#include <QWidget>

void SetCaptionOf(QWidget& window, const QString& target, const QString& text);
