#ifndef TESSEL_ABSTRACTOPERATIONTRACER_H
#define TESSEL_ABSTRACTOPERATIONTRACER_H

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

// Writes the installation-log lines of one operation step. A short-lived local
// object: create it for a step, trace once, let it go.
class AbstractOperationTracer
{
    Q_DISABLE_COPY(AbstractOperationTracer)

public:
    // Holds no operation for "MinimumProgress", which is never traced.
    explicit AbstractOperationTracer(LumoUpdater::UpdateOperation *operation);
    virtual ~AbstractOperationTracer();

    virtual void trace(const QString &state) = 0;

protected:
    // The step line and the argument line; the step line reads
    // "<state> <component> <kind>: <name>".
    void traceStep(const QString &state, const QString &kind) const;
    // The arguments as the step uses them, with the values of secret variables masked.
    QStringList loggableArguments() const;

    LumoUpdater::UpdateOperation *m_operation;
};

} // namespace Tessel

#endif // TESSEL_ABSTRACTOPERATIONTRACER_H
