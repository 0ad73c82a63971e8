#include "windowfrontend.h"

#include <QtCore/QCoreApplication>

namespace Tessel {

namespace {

WindowFrontend *sInstance = nullptr;

} // namespace

WindowFrontend::~WindowFrontend()
{
    if (sInstance == this)
        sInstance = nullptr;
}

WindowFrontend *WindowFrontend::instance()
{
    return sInstance;
}

void WindowFrontend::setInstance(WindowFrontend *frontend)
{
    sInstance = frontend;
}

bool WindowFrontend::widgetsAvailable()
{
    // By class name: asking the meta-object of the widget application would map
    // the window libraries.
    const QObject *application = QCoreApplication::instance();
    return sInstance && application && application->inherits("QApplication");
}

} // namespace Tessel
