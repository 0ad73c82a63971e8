#ifndef PAYLOADTESTUTILS_H
#define PAYLOADTESTUTILS_H

// Fixture helpers shared by the payload tests.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

namespace PayloadTest {

// A 64-bit number as the payload stores it, little-endian.
inline QByteArray int64Bytes(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, bytes.data());
    return bytes;
}

// Writes the file name in dir and returns its path; a fixture that cannot be
// written ends the run, as every check after it would mislead.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

// The whole file; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace PayloadTest

#endif // PAYLOADTESTUTILS_H
