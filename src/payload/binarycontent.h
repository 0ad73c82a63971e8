#ifndef TESSEL_BINARYCONTENT_H
#define TESSEL_BINARYCONTENT_H

#include "binaryformat.h"

#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>

namespace Tessel {

// The kind of program a binary content belongs to.
enum MagicMarker : qint64 {
    InstallerMarker = 0x12023233,
    UninstallerMarker = 0x12023234,
    UpdaterMarker = 0x12023235,
    PackageManagerMarker = 0x12023236
};

// Ends a content appended to a program file, or the payload file in a bundle.
constexpr quint64 BinaryCookie = 0xc2630a1c99d668f8ULL;
// Ends a maintenance tool's separate data file.
constexpr quint64 DataFileCookie = 0xc2630a1c99d668f9ULL;

struct OperationBlob
{
    OperationBlob() = default;
    OperationBlob(const QString &n, const QString &x)
        : name(n)
        , xml(x)
    {}

    bool operator==(const OperationBlob &other) const
    {
        return name == other.name && xml == other.xml;
    }

    QString name;
    QString xml;
};

// The trailer of a binary content as read; every range is absolute.
struct BinaryLayout
{
    qint64 contentStart = 0;
    QList<Range<qint64>> metaResourceSegments;
    Range<qint64> metaResourcesSegment;
    Range<qint64> operationsSegment;
    Range<qint64> resourceCollectionsSegment;
    qint64 contentSize = 0;
    qint64 magicMarker = 0;
    quint64 magicCookie = 0;
    qint64 contentEnd = 0;
};

class BinaryContent
{
public:
    static qint64 findMagicCookie(QFile *file, quint64 magicCookie);
    static BinaryLayout binaryLayout(QFile *file, quint64 magicCookie);

    static void readBinaryContent(QFile *file, QList<OperationBlob> *operations,
        ResourceCollectionManager *manager, qint64 *magicMarker, quint64 magicCookie);
    static void writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
        const ResourceCollectionManager &manager, qint64 magicMarker, quint64 magicCookie);
};

} // namespace Tessel

namespace TesselTools {

// Appends the empty payload trailer of a maintenance tool.
void createMTDatFile(QFileDevice &datFile);

} // namespace TesselTools

#endif // TESSEL_BINARYCONTENT_H
