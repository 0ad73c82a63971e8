#ifndef TESSEL_OPERATIONTRACER_H
#define TESSEL_OPERATIONTRACER_H

#include "abstractoperationtracer.h"

namespace Tessel {

// Brackets one serial step: its lines before it, "Done" when it goes out of
// scope, also when the step throws.
class OperationTracer : public AbstractOperationTracer
{
public:
    explicit OperationTracer(LumoUpdater::UpdateOperation *operation);
    ~OperationTracer() override;

    void trace(const QString &state) override;
};

} // namespace Tessel

#endif // TESSEL_OPERATIONTRACER_H
