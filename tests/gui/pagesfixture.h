#ifndef PAGESFIXTURE_H
#define PAGESFIXTURE_H

// A window that holds the standard pages a test gives it.

#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"

#include <QtWidgets/QAbstractButton>

class PagesGui : public Tessel::PackageManagerGui
{


public:
    using PackageManagerGui::PackageManagerGui;

    template<typename Page>
    Page *add(int id)
    {
        auto *page = new Page(packageManagerCore());
        setPage(id, page);
        return page;
    }

    bool nextEnabled() const
    {
        const QAbstractButton *next = button(QWizard::NextButton);
        return next && next->isEnabled();
    }
};

// Every box that gets no answer of its own is rejected, so nothing waits for a user.
inline void rejectUnansweredBoxes()
{
    Tessel::MessageBoxHandler::instance()->setDefaultAction(
        Tessel::MessageBoxHandler::RejectAll);
}

#endif // PAGESFIXTURE_H
