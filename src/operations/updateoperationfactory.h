#ifndef LUMOUPDATER_UPDATEOPERATIONFACTORY_H
#define LUMOUPDATER_UPDATEOPERATIONFACTORY_H

#include "genericfactory.h"
#include "updateoperation.h"

namespace Tessel {
class PackageManagerCore;
}

namespace LumoUpdater {

// The registry from operation name (case-sensitive) to operation class. It
// holds the basic file operations from the start; Tessel::init adds the rest.
class UpdateOperationFactory
    : public GenericFactory<UpdateOperation, QString, Tessel::PackageManagerCore *>
{
    Q_DISABLE_COPY(UpdateOperationFactory)

public:
    static UpdateOperationFactory &instance();

private:
    UpdateOperationFactory();
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_UPDATEOPERATIONFACTORY_H
