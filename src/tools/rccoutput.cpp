// Writing the resource tree out: the binary resource file (format version 1)
// and the source-code form that embeds the same bytes.

#include "rccresourcelibrary.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QHashFunctions>
#include <QtCore/QRegularExpression>
#include <QtCore/QStack>

#include <algorithm>
#include <utility>

namespace {

// Size of the binary header: the 4 bytes "qres" and four numbers of 4 bytes each. The size checks
// add it because offsets are counted from the start of a section.
constexpr qint64 HeaderSize = 20;

// Compares by the same qt_hash() value that writeDataName() stores with the name, so the order of
// the tree agrees with the stored hashes.
bool qt_rcc_compare_hash(const RCCFileInfo *left, const RCCFileInfo *right)
{
    return qt_hash(left->name) < qt_hash(right->name);
}

// The children as the tree section holds them: ascending hash; equal hashes
// keep the order of orderedChildren(), the same in every pass.
QList<RCCFileInfo *> childrenByHash(const RCCFileInfo *directory)
{
    QList<RCCFileInfo *> children = directory->orderedChildren();
    std::stable_sort(children.begin(), children.end(), qt_rcc_compare_hash);
    return children;
}

QString msgTooLarge(const QString &what, quint64 limit)
{
    return QString::fromLatin1("%1 do not fit the binary resource format: more than %2 bytes\n")
        .arg(what).arg(limit);
}

} // namespace

// Writes one file as a 4-byte length followed by its content, and remembers the offset for
// writeDataInfo(). Returns the offset behind the blob. 0 can stand for failure because even an
// empty file advances the offset by 4.
qint64 RCCFileInfo::writeDataBlob(RCCResourceLibrary &lib, qint64 offset, QString *errorMessage)
{
    const bool text = lib.m_format == RCCResourceLibrary::SourceCode;

    dataOffset = offset;
    // The flag is decided anew on each call, so a mark left by an earlier output does not stay on
    // data that is now stored as it is.
    flags &= ~Compressed;

    const QString absolutePath = fileInfo.absoluteFilePath();
    QFile file(absolutePath);
    if (!file.open(QFile::ReadOnly)) {
        *errorMessage = QString::fromLatin1("Unable to open %1 for reading: %2\n")
            .arg(absolutePath, file.errorString());
        return 0;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *errorMessage = QString::fromLatin1("Unable to read %1: %2\n")
            .arg(absolutePath, file.errorString());
        return 0;
    }
    file.close();

    // Empty data is left out because the ratio below divides by the size.
    if (compressLevel != 0 && !data.isEmpty()) {
        const QByteArray compressed = qCompress(data, compressLevel);
        // The percentage saved: 1000 bytes compressed to 400 give 60, which is kept with a
        // threshold of 60 but not with 61.
        const int compressRatio = int(100.0 * (data.size() - compressed.size()) / data.size());
        if (compressRatio >= compressThreshold) {
            data = compressed;
            flags |= Compressed;
        }
    }

    // The 4 bytes are the length field. The end is computed in 64 bits and checked before anything
    // is written, since the offsets are narrowed to 32 bits later.
    const qint64 next = offset + 4 + data.size();
    if (quint64(HeaderSize + next) > lib.m_offsetLimit) {
        *errorMessage = msgTooLarge(QLatin1String("Resource data up to ") + absolutePath,
            lib.m_offsetLimit);
        return 0;
    }

    if (text) {
        lib.writeString("  // ");
        lib.writeByteArray(absolutePath.toLocal8Bit());
        lib.writeString("\n  ");
    }

    lib.writeNumber4(quint32(data.size()));
    if (text)
        lib.writeString("\n  ");

    if (text) {
        const char *p = data.constData();
        // j counts down to the next line break. It starts at 0, so the first byte stands alone on
        // its line and each full line after it holds 16 bytes: breaks follow bytes 1, 17, 33 and
        // so on.
        for (qsizetype i = data.size(), j = 0; --i >= 0; --j) {
            lib.writeHex(quint8(*p++));
            if (j == 0) {
                lib.writeString("\n  ");
                j = 16;
            }
        }
    } else {
        lib.writeByteArray(data);
    }
    return next;
}

// Writes a name as a 2-byte length, a 4-byte hash and 2 bytes for each UTF-16 unit, and returns
// the offset behind it. "ab" takes 6 + 4 = 10 bytes. The caller must make sure that the length
// fits 16 bits.
qint64 RCCFileInfo::writeDataName(RCCResourceLibrary &lib, qint64 offset)
{
    const bool text = lib.m_format == RCCResourceLibrary::SourceCode;

    nameOffset = offset;

    if (text) {
        lib.writeString("  // ");
        lib.writeByteArray(name.toLocal8Bit());
        lib.writeString("\n  ");
    }

    lib.writeNumber2(quint16(name.size()));
    if (text)
        lib.writeString("\n  ");
    lib.writeNumber4(qt_hash(name));
    if (text)
        lib.writeString("\n  ");

    const QChar *unicode = name.unicode();
    for (qsizetype i = 0; i < name.size(); ++i) {
        lib.writeNumber2(unicode[i].unicode());
        if (text && i % 16 == 0)
            lib.writeString("\n  ");
    }
    return offset + 6 + 2 * name.size();
}

// Writes the tree entry of one node. The offsets must be set already, so the data, the names and
// the numbering of the nodes come first. Both kinds of entry take 14 bytes: 4 + 2 + 4 + 4 for a
// directory, 4 + 2 + 2 + 2 + 4 for a file. This equal size lets an index locate a node: entry 3
// starts at byte 42 of the section.
void RCCFileInfo::writeDataInfo(RCCResourceLibrary &lib)
{
    const bool text = lib.m_format == RCCResourceLibrary::SourceCode;
    if (text) {
        lib.writeString("  // ");
        lib.writeByteArray(resourceName().toLocal8Bit());
        if (!(flags & Directory)) {
            lib.writeString(" [");
            lib.writeByteArray(QByteArray::number(int(country)));
            lib.writeString("::");
            lib.writeByteArray(QByteArray::number(int(language)));
            lib.writeString("[");
        }
        lib.writeString("\n  ");
    }

    lib.writeNumber4(quint32(nameOffset));
    lib.writeNumber2(quint16(flags));
    if (flags & Directory) {
        lib.writeNumber4(quint32(children.size()));
        lib.writeNumber4(quint32(childOffset));
    } else {
        lib.writeNumber2(quint16(country));
        lib.writeNumber2(quint16(language));
        lib.writeNumber4(quint32(dataOffset));
    }
    if (text)
        lib.writeChar('\n');
}

// Builds the whole result in m_out and hands it to outDevice in one write, so a failure in an
// earlier step leaves the device untouched. The order is fixed: blobs and names record the offsets
// that the tree entries contain, and the initializer needs the section positions. Without a root
// only the header and the initializer are written.
bool RCCResourceLibrary::output(QIODevice &outDevice, QIODevice &errorDevice)
{
    m_errorDevice = &errorDevice;
    m_out.truncate(0);

    if (m_verbose)
        m_errorDevice->write("Outputting code\n");

    writeHeader();
    if (m_root) {
        if (!writeDataBlobs()) {
            m_errorDevice->write("Cannot write data blobs.\n");
            return false;
        }
        if (!writeDataNames())
            return false;
        writeDataStructure();
    }
    writeInitializer();

    if (outDevice.write(m_out) != m_out.size()) {
        m_errorDevice->write(QString::fromLatin1("Cannot write the output: %1\n")
            .arg(outDevice.errorString()).toUtf8());
        return false;
    }
    return true;
}

bool RCCResourceLibrary::writeHeader()
{
    if (m_format == SourceCode) {
        writeString("/");
        writeByteArray(QByteArray(76, '*'));
        writeString("\n** Resource object code\n");
        writeString("**\n");
        writeString("** Created: ");
        writeByteArray(QDateTime::currentDateTime().toString().toLatin1());
        writeString("\n**      by: The Resource Compiler for Qt version ");
        writeString(QT_VERSION_STR);
        writeString("\n**\n");
        writeString("** WARNING! All changes made in this file will be lost!\n");
        writeByteArray(QByteArray(77, '*'));
        writeString("/\n\n");
        writeString("#include <QtCore/qglobal.h>\n\n");
    } else {
        writeString("qres");
        // These four numbers hold the place of the version and the section positions, which are
        // not known yet. writeInitializer() overwrites them at the end.
        writeNumber4(0);
        writeNumber4(0);
        writeNumber4(0);
        writeNumber4(0);
    }
    return true;
}

// A section is an array in the source form and a position in the binary form.
void RCCResourceLibrary::beginSection(const char *array, qint64 *position)
{
    if (m_format == SourceCode) {
        writeString("static const unsigned char ");
        writeString(array);
        writeString("[] = {\n");
    } else {
        *position = m_out.size();
    }
}

// The binary form needs no end mark: the next section simply starts at the current size of m_out.
void RCCResourceLibrary::endSection()
{
    if (m_format == SourceCode)
        writeString("\n};\n\n");
}

// Writes the content of the files and keeps the section's size, which writeDataNames() needs for
// its own size check.
bool RCCResourceLibrary::writeDataBlobs()
{
    if (!m_root)
        return false;
    beginSection("qt_resource_data", &m_dataOffset);

    qint64 offset = 0;
    QString errorMessage;
    const bool written = walkResourceTree(m_root, [&](RCCFileInfo *child) {
        if (child->flags & RCCFileInfo::Directory)
            return true;
        offset = child->writeDataBlob(*this, offset, &errorMessage);
        // Offset 0 is the failure value of writeDataBlob(), which has then filled errorMessage.
        return offset != 0;
    });
    if (!written) {
        m_errorDevice->write(errorMessage.toUtf8());
        return false;
    }
    m_dataSectionSize = offset;
    endSection();
    return true;
}

// Writes each distinct name once. Nodes with the same name, such as "icon.png" in two directories,
// share one offset.
bool RCCResourceLibrary::writeDataNames()
{
    if (!m_root)
        return false;
    beginSection("qt_resource_name", &m_namesOffset);

    QHash<QString, qint64> names;
    qint64 offset = 0;
    const bool written = walkResourceTree(m_root, [&](RCCFileInfo *child) {
        const auto known = names.constFind(child->name);
        if (known != names.cend()) {
            child->nameOffset = known.value();
            return true;
        }
        // The name's length is stored in 16 bits.
        if (child->name.size() > 0xffff) {
            m_errorDevice->write(QString::fromLatin1("Resource name too long: %1\n")
                .arg(child->resourceName()).toUtf8());
            return false;
        }
        // The name is entered with the offset where it starts, before the next line moves offset
        // behind it.
        names.insert(child->name, offset);
        offset = child->writeDataName(*this, offset);
        return true;
    });
    if (!written)
        return false;
    // In the binary form the tree starts where the names end, so this sum is also the tree's
    // position in the file, the largest of the three positions in the header.
    if (quint64(HeaderSize + m_dataSectionSize + offset) > m_offsetLimit) {
        m_errorDevice->write(msgTooLarge(QLatin1String("Resource data and names"), m_offsetLimit)
            .toUtf8());
        return false;
    }
    endSection();
    return true;
}

// Writes the tree entries in two walks that must visit the nodes in the same order: the first
// gives each directory the index of its first child, the second writes the entries at these
// indexes.
bool RCCResourceLibrary::writeDataStructure()
{
    if (!m_root)
        return false;
    beginSection("qt_resource_struct", &m_treeOffset);

    QStack<RCCFileInfo *> pending;

    // Number the nodes first: a directory holds the index of its first child.
    pending.push(m_root);
    // The root is entry 0, so its children start at 1. If they are a directory with two files and
    // a single file, they take 1 and 2, the directory's childOffset becomes 3 and its files take 3
    // and 4.
    qint64 offset = 1;
    while (!pending.isEmpty()) {
        RCCFileInfo *file = pending.pop();
        file->childOffset = offset;
        const QList<RCCFileInfo *> children = childrenByHash(file);
        offset += children.size();
        for (RCCFileInfo *child : children) {
            if (child->flags & RCCFileInfo::Directory)
                pending.push(child);
        }
    }

    pending.push(m_root);
    // The loop writes only the children of the nodes it takes from the stack, so the root has to
    // be written before it.
    m_root->writeDataInfo(*this);
    while (!pending.isEmpty()) {
        const RCCFileInfo *file = pending.pop();
        const QList<RCCFileInfo *> children = childrenByHash(file);
        for (RCCFileInfo *child : children) {
            child->writeDataInfo(*this);
            if (child->flags & RCCFileInfo::Directory)
                pending.push(child);
        }
    }
    endSection();
    return true;
}

// Used for functions that the generated code defines. The macro builds the Qt namespace into the
// function's name, so that copies built for different namespaces do not clash.
void RCCResourceLibrary::writeMangleNamespaceFunction(const QByteArray &name)
{
    if (m_useNameSpace) {
        writeString("QT_MANGLE_NAMESPACE(");
        writeByteArray(name);
        writeChar(')');
    } else {
        writeByteArray(name);
    }
}

// Used for calls to Qt's own functions, which have to be qualified with the namespace Qt was built
// in.
void RCCResourceLibrary::writeAddNamespaceFunction(const QByteArray &name)
{
    if (m_useNameSpace) {
        writeString("QT_PREPEND_NAMESPACE(");
        writeByteArray(name);
        writeChar(')');
    } else {
        writeByteArray(name);
    }
}

// Completes the output. The binary form gets its header numbers filled in, the source form gets
// the functions that register and unregister the arrays.
bool RCCResourceLibrary::writeInitializer()
{
    if (m_format == Binary) {
        // Skips the 4 bytes "qres". The pointer leads into the buffer of m_out, so nothing may be
        // appended while it is in use.
        char *p = m_out.data() + 4;
        const auto put4 = [&p](quint32 number) {
            *p++ = char(number >> 24);
            *p++ = char(number >> 16);
            *p++ = char(number >> 8);
            *p++ = char(number);
        };
        // The header holds the version, then the tree, data and names positions. This differs from
        // the order of the sections in the file, which is data, names, tree.
        put4(1);
        put4(quint32(m_treeOffset));
        put4(quint32(m_dataOffset));
        put4(quint32(m_namesOffset));
        return true;
    }

    QString initName = m_initName;
    if (!initName.isEmpty()) {
        // The name becomes part of a C++ identifier: "my-app" turns into "_my_app" and gives
        // qInitResources_my_app. After the replacement only ASCII is left, so toLatin1() below
        // loses nothing. An empty name adds no suffix.
        initName.prepend(QLatin1Char('_'));
        static const QRegularExpression nonIdentifier(QStringLiteral("[^a-zA-Z0-9_]"));
        initName.replace(nonIdentifier, QStringLiteral("_"));
    }

    if (m_useNameSpace)
        writeString("QT_BEGIN_NAMESPACE\n\n");
    if (m_root) {
        writeString("extern Q_CORE_EXPORT bool qRegisterResourceData\n    "
                    "(int, const unsigned char *, const unsigned char *, const unsigned char *);\n\n");
        writeString("extern Q_CORE_EXPORT bool qUnregisterResourceData\n    "
                    "(int, const unsigned char *, const unsigned char *, const unsigned char *);\n\n");
    }
    if (m_useNameSpace)
        writeString("QT_END_NAMESPACE\n\n\n");

    // Writes one function and the macro line that has it called automatically. The registration
    // text ends with an open parenthesis, which is closed after the name. Without a root the
    // function only returns 1, as there are no arrays to pass.
    const auto writeFunction = [this](const QByteArray &name, const char *call,
                                   const char *registration) {
        writeString("int ");
        writeMangleNamespaceFunction(name);
        writeString("()\n{\n");
        if (m_root) {
            writeString("    ");
            writeAddNamespaceFunction(call);
            writeString("\n        (0x01, qt_resource_struct, qt_resource_name, qt_resource_data);\n");
        }
        writeString("    return 1;\n");
        writeString("}\n\n");
        writeString(registration);
        writeMangleNamespaceFunction(name);
        writeString(")\n\n");
    };
    writeFunction("qInitResources" + initName.toLatin1(), "qRegisterResourceData",
        "Q_CONSTRUCTOR_FUNCTION(");
    writeFunction("qCleanupResources" + initName.toLatin1(), "qUnregisterResourceData",
        "Q_DESTRUCTOR_FUNCTION(");
    return true;
}

// Writes one array element with its comma and without a leading zero: 10 becomes "0xa," and 255
// becomes "0xff,". The comma after the last element is allowed in an initializer.
void RCCResourceLibrary::writeHex(quint8 number)
{
    static const char digits[] = "0123456789abcdef";
    writeString("0x");
    if (number >= 16)
        writeChar(digits[number >> 4]);
    writeChar(digits[number & 0xf]);
    writeChar(',');
}

// The high byte comes first in both forms, whatever the byte order of the machine: 0x0102 is
// written as "0x1,0x2," or as the bytes 1 and 2.
void RCCResourceLibrary::writeNumber2(quint16 number)
{
    if (m_format == SourceCode) {
        writeHex(quint8(number >> 8));
        writeHex(quint8(number));
    } else {
        m_out.append(char(number >> 8));
        m_out.append(char(number));
    }
}

// Also high byte first: 1000 is 0x3e8 and gives the bytes 0, 0, 3 and 0xe8. In the binary form
// this must match put4() in writeInitializer(), which overwrites numbers written here.
void RCCResourceLibrary::writeNumber4(quint32 number)
{
    if (m_format == SourceCode) {
        writeHex(quint8(number >> 24));
        writeHex(quint8(number >> 16));
        writeHex(quint8(number >> 8));
        writeHex(quint8(number));
    } else {
        m_out.append(char(number >> 24));
        m_out.append(char(number >> 16));
        m_out.append(char(number >> 8));
        m_out.append(char(number));
    }
}

// Stops at the first zero byte, so it suits fixed text only; file content goes through
// writeByteArray().
void RCCResourceLibrary::writeString(const char *s)
{
    m_out.append(s);
}
