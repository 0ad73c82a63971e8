#include "buildinfo.h"

#include "orvobuildinfo.h"

#include <QtCore/QDateTime>

#include <archive.h>

#include <cstring>

namespace {

constexpr int scPlaceholderSize = 29;
const char scCreationTimeFormat[] = "yyyy-MM-dd - HH:mm:ss";

// The creation-time field: 29 bytes that the assembler overwrites in place. It is spelt as
// single characters so that no other string of the program holds the same bytes, and it is
// read only through a volatile pointer so that the compiler can neither fold nor drop it.
extern const char PLACEHOLDER[scPlaceholderSize];
__attribute__((used)) const char PLACEHOLDER[scPlaceholderSize] = {
    'O', 'r', 'v', 'o', 'I', 'n', 's', 't', 'a', 'l', 'l', 'e', 'r', 'C', 'r', 'e', 'a', 't', 'i', 'o',
    'n', 'T', 'i', 'm', 'e', 'M', 'a', 'r', 'k'
};

const char *placeholder()
{
    const char *volatile field = PLACEHOLDER;
    return field;
}

} // namespace

QString BuildInfo::creationTimeField()
{
    const volatile char *field = placeholder();
    char copy[scPlaceholderSize];
    for (int i = 0; i < scPlaceholderSize; ++i)
        copy[i] = field[i];
    return QString::fromLatin1(copy, qstrnlen(copy, scPlaceholderSize));
}

QString BuildInfo::installerCreationTime()
{
    const QString field = creationTimeField();
    const QDateTime stamp = QDateTime::fromString(field, QLatin1String(scCreationTimeFormat));
    return stamp.isValid() ? field : QString();
}

QString BuildInfo::buildDate()
{
    return QLatin1String(ORVO_BUILD_DATE);
}

QString BuildInfo::sourceRevision()
{
    return QLatin1String(ORVO_GIT_SHA1);
}

QString BuildInfo::versionLine()
{
    return QLatin1String("Orvo Version: ") + QLatin1String(ORVO_VERSION_STR)
        + QLatin1String(", built with Qt ") + QLatin1String(QT_VERSION_STR) + QLatin1Char('.');
}

QString BuildInfo::buildDateLine()
{
    return QLatin1String("Build date: ") + QLatin1String(ORVO_BUILD_DATE);
}

QString BuildInfo::sourceRevisionLine()
{
    return QLatin1String("Orvokit SHA1: ") + QLatin1String(ORVO_GIT_SHA1);
}

QString BuildInfo::libarchiveVersionLine()
{
    return QLatin1String("Libarchive version: ") + QString::fromLatin1(archive_version_details());
}

QStringList BuildInfo::versionBlock()
{
    QStringList lines { versionLine(), buildDateLine(), sourceRevisionLine(), libarchiveVersionLine() };
    const QString creationTime = installerCreationTime();
    if (!creationTime.isEmpty())
        lines.append(QLatin1String("Installer creation time: ") + creationTime);
    return lines;
}
