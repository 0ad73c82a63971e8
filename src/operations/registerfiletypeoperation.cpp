/*
 * Provides a step that does nothing but fail with an explanatory message when performed or undone,
 * while backup and test have no effect.
 */
#include "registerfiletypeoperation.h"

namespace Tessel {

RegisterFileTypeOperation::RegisterFileTypeOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("RegisterFileType"));
}

void RegisterFileTypeOperation::backup()
{
}

bool RegisterFileTypeOperation::performOperation()
{
    setError(UserDefinedError, tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::undoOperation()
{
    // Only the text is passed here, without an error code.
    setErrorString(tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

} // namespace Tessel
