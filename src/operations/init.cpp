#include "init.h"

#include "loggingutils.h"

#include <QtCore/QtGlobal>

static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Tessel::LoggingHandler::instance().messageHandler(type, context, message);
}

namespace Tessel {

void init()
{
    // The library's resources and installer operations are registered here, before
    // the message handler, as those subsystems arrive.

    qInstallMessageHandler(messageHandler);
}

} // namespace Tessel
