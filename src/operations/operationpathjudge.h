#ifndef TESSEL_OPERATIONPATHJUDGE_H
#define TESSEL_OPERATIONPATHJUDGE_H

#include "updateoperation.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Tessel {

// What a step of a run with administrator rights (root's own, or an ordinary user's
// through the privileged helper) creates, writes, moves or removes is judged as the
// run's target is, before the step backs up, performs or undoes anything: every
// folder and link on the way to each path, as the system follows it, must be one
// that only root and the running user can change. So a folder another user owns or
// swaps for a link, inside the target or outside it, is never written or deleted
// through.
namespace OperationPathJudge {

// The absolute paths the step touches, performed or undone, as far as its stored
// form and the values it keeps tell.
QStringList touchedPaths(LumoUpdater::UpdateOperation *operation);

// Empty when the step may run as type; otherwise why not, naming the step and the
// entry concerned. Steps of a run without rights are not judged.
QString refusal(LumoUpdater::UpdateOperation *operation,
    LumoUpdater::UpdateOperation::OperationType type);

// Judges the step and, when refused, sets the operation's error to the refusal:
// InvalidArguments when the step was to change something (nothing was), else a
// failure of its undo. True when the step may run. Before a perform, the missing
// folders on the way to what the step makes in a folder others may write into (a
// sticky one, as /tmp) are made here, one at a time below checked folders, and kept
// on the step: another user cannot put a link of theirs in their place before the
// step writes by path.
bool admit(LumoUpdater::UpdateOperation *operation,
    LumoUpdater::UpdateOperation::OperationType type);

// After the step's undo: the folders admit() made for it, deepest first, each while
// it is empty and no later step wrote it. False, with the error set, when one that
// is empty cannot be removed.
bool takeBackMadeFolders(LumoUpdater::UpdateOperation *operation);

} // namespace OperationPathJudge

} // namespace Tessel

#endif // TESSEL_OPERATIONPATHJUDGE_H
