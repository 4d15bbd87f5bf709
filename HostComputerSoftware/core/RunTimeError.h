#pragma once

// The number and description that a service window's error box shows for an
// unexpected failure, as the Basic run time would report it ("Error # 6;
// Overflow").

#include <QString>

struct RunTimeError {
    int number = 0;
    QString description;

    // The error of the exception being handled; call inside a catch block.
    static RunTimeError Current();
};
