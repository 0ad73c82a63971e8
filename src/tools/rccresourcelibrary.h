#ifndef RCCRESOURCELIBRARY_H
#define RCCRESOURCELIBRARY_H

#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

class RCCResourceLibrary;

// One node of the resource tree: a directory or a file.
class RCCFileInfo
{
public:
    enum Flags {
        NoFlags = 0x00,
        Compressed = 0x01,
        Directory = 0x02
    };

    RCCFileInfo(const QString &name = QString(), const QFileInfo &fileInfo = QFileInfo(),
        QLocale::Language language = QLocale::C, QLocale::Country country = QLocale::AnyCountry,
        uint flags = NoFlags, int compressLevel = -1, int compressThreshold = 70);
    // A copy carries the node's values, never its children: they stay owned by the original.
    RCCFileInfo(const RCCFileInfo &other);
    RCCFileInfo &operator=(const RCCFileInfo &) = delete;
    ~RCCFileInfo();

    QString resourceName() const;
    // Children by name; entries of one name in the order they were added.
    // Every walk uses this order, so that the output does not depend on hashing.
    QList<RCCFileInfo *> orderedChildren() const;

    qint64 writeDataBlob(RCCResourceLibrary &lib, qint64 offset, QString *errorMessage);
    qint64 writeDataName(RCCResourceLibrary &lib, qint64 offset);
    void writeDataInfo(RCCResourceLibrary &lib);

    uint flags;
    QString name;
    QLocale::Language language;
    QLocale::Country country;
    QFileInfo fileInfo;
    RCCFileInfo *parent = nullptr;
    QMultiHash<QString, RCCFileInfo *> children;
    int compressLevel;
    int compressThreshold;

    qint64 nameOffset = 0;
    qint64 dataOffset = 0;
    qint64 childOffset = 0;
};

// The walk that the data and names sections and the listings share: the
// directory pushed last comes next, its children in orderedChildren() order;
// every child is visited, and directories are pushed. A visit returning false
// ends the walk with false.
template<typename Visit>
bool walkResourceTree(RCCFileInfo *root, Visit visit)
{
    QList<RCCFileInfo *> pending { root };
    while (!pending.isEmpty()) {
        const RCCFileInfo *directory = pending.takeLast();
        const QList<RCCFileInfo *> children = directory->orderedChildren();
        for (RCCFileInfo *child : children) {
            if (child->flags & RCCFileInfo::Directory)
                pending.append(child);
            if (!visit(child))
                return false;
        }
    }
    return true;
}

// Reads resource projects (.qrc) into a tree and writes it out as a binary
// resource file (format version 1) or as source code.
class RCCResourceLibrary
{
    Q_DISABLE_COPY(RCCResourceLibrary)

public:
    enum Format { Binary, SourceCode };

    // The format stores positions in 32 bits.
    static constexpr quint64 FormatOffsetLimit = 0xffffffffu;

    RCCResourceLibrary();
    ~RCCResourceLibrary();

    bool output(QIODevice &outDevice, QIODevice &errorDevice);

    bool readFiles(bool ignoreErrors, QIODevice &errorDevice);
    // Reads one project from an open device; relative paths start at baseDirectory.
    bool readProject(QIODevice &project, const QString &name, const QString &baseDirectory,
        QIODevice &errorDevice);

    void setInputFiles(const QStringList &files) { m_fileNames = files; }
    QStringList inputFiles() const { return m_fileNames; }

    QStringList dataFiles() const;
    QMap<QString, QString> resourceDataFileMap() const;

    void setFormat(Format format) { m_format = format; }
    Format format() const { return m_format; }

    void setVerbose(bool verbose) { m_verbose = verbose; }
    bool verbose() const { return m_verbose; }

    void setInitName(const QString &name) { m_initName = name; }
    QString initName() const { return m_initName; }

    void setCompressLevel(int level) { m_compressLevel = level; }
    int compressLevel() const { return m_compressLevel; }

    void setCompressThreshold(int threshold) { m_compressThreshold = threshold; }
    int compressThreshold() const { return m_compressThreshold; }

    void setResourceRoot(const QString &root) { m_resourceRoot = root; }
    QString resourceRoot() const { return m_resourceRoot; }

    void setUseNameSpace(bool useNameSpace) { m_useNameSpace = useNameSpace; }
    bool useNameSpace() const { return m_useNameSpace; }

    // Largest file position the output may need; lowered by tests to reach
    // the limit with small data.
    void setOffsetLimit(quint64 limit) { m_offsetLimit = limit; }

private:
    struct Strings {
        const QString TAG_RCC = QStringLiteral("RCC");
        const QString TAG_RESOURCE = QStringLiteral("qresource");
        const QString TAG_FILE = QStringLiteral("file");
        const QString ATTRIBUTE_LANG = QStringLiteral("lang");
        const QString ATTRIBUTE_PREFIX = QStringLiteral("prefix");
        const QString ATTRIBUTE_ALIAS = QStringLiteral("alias");
        const QString ATTRIBUTE_THRESHOLD = QStringLiteral("threshold");
        const QString ATTRIBUTE_COMPRESS = QStringLiteral("compress");
    };
    friend class RCCFileInfo;

    void reset();
    bool addFile(const QString &alias, const RCCFileInfo &file);
    bool interpretResourceFile(QIODevice *inputDevice, const QString &fname,
        QString currentPath = QString(), bool ignoreErrors = false);

    bool writeHeader();
    void beginSection(const char *array, qint64 *position);
    void endSection();
    bool writeDataBlobs();
    bool writeDataNames();
    bool writeDataStructure();
    bool writeInitializer();
    void writeMangleNamespaceFunction(const QByteArray &name);
    void writeAddNamespaceFunction(const QByteArray &name);
    void writeHex(quint8 number);
    void writeNumber2(quint16 number);
    void writeNumber4(quint32 number);
    void writeChar(char c) { m_out.append(c); }
    void writeByteArray(const QByteArray &other) { m_out.append(other); }
    void write(const char *str, int len) { m_out.append(str, len); }
    void writeString(const char *s);

    const Strings m_strings;
    RCCFileInfo *m_root = nullptr;
    QStringList m_fileNames;
    QString m_resourceRoot;
    QString m_initName;
    Format m_format = SourceCode;
    bool m_verbose = false;
    int m_compressLevel = -1;
    int m_compressThreshold = 70;
    qint64 m_treeOffset = 0;
    qint64 m_namesOffset = 0;
    qint64 m_dataOffset = 0;
    qint64 m_dataSectionSize = 0;
    bool m_useNameSpace = true;
    QIODevice *m_errorDevice = nullptr;
    QByteArray m_out;
    quint64 m_offsetLimit = FormatOffsetLimit;
};

#endif // RCCRESOURCELIBRARY_H
