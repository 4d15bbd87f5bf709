#include "core/DialogPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace DialogPlacement {

void CentreOn(QWidget& window, const QWidget* owner) {
    if (!owner)
        return;
    const QRect area = owner->frameGeometry();
    QPoint topLeft = area.center() - QPoint(window.width() / 2, window.height() / 2);
    const QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), available.left(),
                                std::max(available.left(), available.right() - window.width())));
        topLeft.setY(std::clamp(topLeft.y(), available.top(),
                                std::max(available.top(), available.bottom() - window.height())));
    }
    window.move(topLeft);
}

} // namespace DialogPlacement
