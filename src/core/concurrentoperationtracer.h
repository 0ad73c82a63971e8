#ifndef TESSEL_CONCURRENTOPERATIONTRACER_H
#define TESSEL_CONCURRENTOPERATIONTRACER_H

#include "abstractoperationtracer.h"

namespace Tessel {

// Marks the start of one of many concurrent steps; their ends are not traced.
class ConcurrentOperationTracer : public AbstractOperationTracer
{
public:
    explicit ConcurrentOperationTracer(LumoUpdater::UpdateOperation *operation);
    ~ConcurrentOperationTracer() override;

    void trace(const QString &state) override;
};

} // namespace Tessel

#endif // TESSEL_CONCURRENTOPERATIONTRACER_H
