#include "init.h"

#include "licenseoperation.h"
#include "loggingutils.h"
#include "minimumprogressoperation.h"
#include "registerfiletypeoperation.h"
#include "updateoperationfactory.h"

#include <QtCore/QtGlobal>

static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Tessel::LoggingHandler::instance().messageHandler(type, context, message);
}

namespace Tessel {

void init()
{
    // The library's compiled-in images are registered here once they exist.

    LumoUpdater::UpdateOperationFactory &factory = LumoUpdater::UpdateOperationFactory::instance();
    factory.registerProduct<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerProduct<MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
    factory.registerProduct<LicenseOperation>(QStringLiteral("License"));

    qInstallMessageHandler(messageHandler);
}

} // namespace Tessel
