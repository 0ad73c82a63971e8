#ifndef TESSEL_BUILDINFO_H
#define TESSEL_BUILDINFO_H

#include <QtCore/QStringList>

// What the program knows about its own build: the lines of the version block and the
// creation-time field that the offline-installer assembler stamps into the executable.
class BuildInfo
{
public:
    // The text of the creation-time field up to its first NUL byte: a marker in an executable
    // that no assembler has stamped, which the assembler searches for in the copy it stamps.
    static QString creationTimeField();
    // The stamped creation time, or an empty text while the field holds no date-time.
    static QString installerCreationTime();

    // The bare values, as fixed when the program was built.
    static QString buildDate();
    static QString sourceRevision();

    static QString versionLine();
    static QString buildDateLine();
    static QString sourceRevisionLine();
    static QString libarchiveVersionLine();

    // Every line of the version block, the creation time only when stamped.
    static QStringList versionBlock();
};

#endif // TESSEL_BUILDINFO_H
