#ifndef ENVIRONMENTFOLDERS_H
#define ENVIRONMENTFOLDERS_H

#include <QtCore/QStringList>

namespace EnvironmentFolders {

// For a run with administrator rights: drops from the environment every folder
// and file that the walk of the target check does not pass (the temporary and
// runtime folders, and what the toolkit reads code, rules, fonts and settings
// from), so that the system's defaults hold instead; a list keeps its other
// entries. Must run before the application object is made, which reads them.
// Returns one warning for each variable that lost an entry.
QStringList dropUntrusted();

} // namespace EnvironmentFolders

#endif // ENVIRONMENTFOLDERS_H
