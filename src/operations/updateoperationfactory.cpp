/*
 * Fills the one operation registry with the basic file operations, once, when instance() is first
 * called.
 */
#include "updateoperationfactory.h"

#include "appendfileoperation.h"
#include "copyoperation.h"
#include "deleteoperation.h"
#include "mkdiroperation.h"
#include "moveoperation.h"
#include "prependfileoperation.h"
#include "rmdiroperation.h"

namespace LumoUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    // Built on the first call, exactly once even if several threads arrive together.
    static UpdateOperationFactory instance;
    return instance;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    // The strings are the lookup keys, so renaming one cuts off callers that use it.
    registerProduct<CopyOperation>(QStringLiteral("Copy"));
    registerProduct<MoveOperation>(QStringLiteral("Move"));
    registerProduct<DeleteOperation>(QStringLiteral("Delete"));
    registerProduct<MkdirOperation>(QStringLiteral("Mkdir"));
    registerProduct<RmdirOperation>(QStringLiteral("Rmdir"));
    registerProduct<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerProduct<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace LumoUpdater
