/*
 * Gives an environment variable a new value through the shared Environment instance and, on undo,
 * puts back the value that perform stored on the operation.
 */
#include "environmentvariableoperation.h"

#include "environment.h"

namespace Tessel {

static const QString scOldValue = QStringLiteral("oldvalue");

EnvironmentVariableOperation::EnvironmentVariableOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup()
{
}

bool EnvironmentVariableOperation::performOperation()
{
    if (!checkArgumentCount(2, 4))
        return false;

    const QStringList args = parsePerformOperationArguments();
    LumoUpdater::Environment &environment = LumoUpdater::Environment::instance();
    // Must be read before the next line sets the new value, or undo would restore that one.
    setValue(scOldValue, environment.value(args.at(0)));
    environment.setTemporaryValue(args.at(0), args.at(1));
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    const QStringList args = parsePerformOperationArguments();
    // Checked again because the at(0) and at(1) below need two arguments.
    if (args.size() < 2 || args.size() > 4)
        return false;

    // A value that a later step set stays.
    LumoUpdater::Environment &environment = LumoUpdater::Environment::instance();
    // With "a" before, "b" set here and "c" set since, "c" differs from "b", so "a" is not
    // restored and undo still succeeds.
    if (environment.value(args.at(0)) == args.at(1))
        environment.setTemporaryValue(args.at(0), value(scOldValue).toString());
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

} // namespace Tessel
