#pragma once
// The operator's way through the protocol creation wizard: answers, accepted
// rows and an injector choice, up to the well page.

#include "protocols/frmProtocolCreationWizard.h"

#include <gtest/gtest.h>

namespace wizardtest {

using Wizard = frmProtocolCreationWizard;

// Accepts every row of a parameter page, top down.
inline void AcceptAll(Wizard& w, int page) {
    for (const Wizard::ParameterRow& row : w.Parameters(page).rows)
        row.accept->click();
}

// Does what a page needs before Next may leave it.
inline void Complete(Wizard& w, int page, int choice = 1) {
    if (page == Wizard::SingleInjectionPage && w.ChoiceOfInjector() < 0)
        w.optChoiceOfInjector(choice)->click();
    if (page >= Wizard::NoInjectionPage && page <= Wizard::SecondInjectionPage)
        AcceptAll(w, page);
}

// Answers the first question (and the second, when asked) and walks on to
// the well page.
inline void WalkToWells(Wizard& w, int injectors, bool measureBefore, int choice = 1) {
    w.optNumberOfInjectors(injectors)->click();
    w.cmdNext->click();
    if (injectors > 0) {
        w.optMeasurementBeforeInjection(measureBefore ? 1 : 0)->click();
        w.cmdNext->click();
    }
    while (w.CurrentPage() != Wizard::WellSelectionPage) {
        const int page = w.CurrentPage();
        Complete(w, page, choice);
        w.cmdNext->click();
        ASSERT_NE(w.CurrentPage(), page) << "stuck on page " << page;
    }
}

// The value of a wizard row's counter.
inline UpDownCounter* Counter(Wizard& w, int page, int row) {
    return w.Parameters(page).rows[row].upd;
}

} // namespace wizardtest
