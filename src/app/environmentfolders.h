#ifndef ENVIRONMENTFOLDERS_H
#define ENVIRONMENTFOLDERS_H

#include <QtCore/QStringList>

namespace EnvironmentFolders {

// For a run with administrator rights: drops from the environment every folder
// that the walk of the target check does not pass (the temporary and runtime
// folders, the toolkit's plugin folders), so that the system's defaults hold
// instead. Must run before the application object is made, which reads them.
// Returns one warning for each variable that lost a folder.
QStringList dropUntrusted();

} // namespace EnvironmentFolders

#endif // ENVIRONMENTFOLDERS_H
