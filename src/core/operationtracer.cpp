/*
 * Logs one operation: trace() passes its state on to traceStep(), and the destructor writes "Done"
 * if an operation is set.
 */
#include "operationtracer.h"

#include "globals.h"

#include <QtCore/QDebug>

namespace Tessel {

OperationTracer::OperationTracer(LumoUpdater::UpdateOperation *operation)
    : AbstractOperationTracer(operation)
{
}

OperationTracer::~OperationTracer()
{
    if (m_operation)
        qCDebug(lcInstallerInstallLog) << "Done";
}

void OperationTracer::trace(const QString &state)
{
    traceStep(state, QStringLiteral("operation"));
}

} // namespace Tessel
