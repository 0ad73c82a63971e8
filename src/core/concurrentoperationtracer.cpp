/*
 * Adds one fixed "Started" log line to what the base class's traceStep() does with the state; a
 * tracer holding no operation skips that line.
 */
#include "concurrentoperationtracer.h"

#include "globals.h"

#include <QtCore/QDebug>

namespace Tessel {

ConcurrentOperationTracer::ConcurrentOperationTracer(LumoUpdater::UpdateOperation *operation)
    : AbstractOperationTracer(operation)
{
}

ConcurrentOperationTracer::~ConcurrentOperationTracer() = default;

void ConcurrentOperationTracer::trace(const QString &state)
{
    traceStep(state, QStringLiteral("concurrent operation"));
    if (m_operation)
        qCDebug(lcInstallerInstallLog) << "Started";
}

} // namespace Tessel
