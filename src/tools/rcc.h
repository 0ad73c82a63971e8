#ifndef RCC_H
#define RCC_H

#include <QtCore/QString>

// The resource compiler, driven like a command-line tool: element 0 of argv
// is the tool's name. Returns 0 on success, 1 on failure.
int runRcc(int argc, char *argv[]);

void showHelp(const QString &argv0, const QString &error);

// Writes a project listing every file below the current directory; an empty
// name means standard output.
int createProject(const QString &outFileName);

// Compiles every file below directory into the binary resource file
// outFileName, as "-project" run in that directory followed by "-binary"
// would, without a project file on disk and without changing the current
// directory.
int compileDirectory(const QString &directory, const QString &outFileName);

#endif // RCC_H
