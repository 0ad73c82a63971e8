// Makes the files of the program's own resource bundle at build time:
//   bundlefiles <out.png> <drawing.svg> <size>
//   bundlefiles <out.ico|out.icns> <drawing.svg> <size>,<size>,...
//   bundlefiles <out qt.conf>
// Icon containers hold one PNG per size, which both formats allow.

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QLibraryInfo>
#include <QtCore/QList>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <cstdio>

namespace {

// Returns false in every case, so a caller can report and leave in one statement.
bool fail(const QString &text)
{
    std::fprintf(stderr, "bundlefiles: %s\n", qPrintable(text));
    return false;
}

bool renderPng(QSvgRenderer &drawing, int size, QByteArray *png)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing.render(&painter);
    // Painting must end before the image is read.
    painter.end();

    QBuffer buffer(png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // PNG stores colours not multiplied by alpha, so the image is converted from the premultiplied
    // format it was painted in.
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32)))
        return fail(QStringLiteral("cannot encode PNG: ") + writer.errorString());
    return true;
}

// ICO: a little-endian directory of 16-byte entries, then the images.
QByteArray icoFile(const QList<int> &sizes, const QList<QByteArray> &pngs)
{
    // sizes and pngs run in parallel: entry i of one describes entry i of the other.
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << quint16(0) << quint16(1) << quint16(sizes.size());
    // The first image follows the 6-byte header and all entries: with three sizes it starts at 6 +
    // 16 * 3 = 54. Each later one starts where the one before ends.
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // The side has a single byte, too small for 256, which the format writes as 0; 48 stays
        // 48.
        const quint8 side = sizes.at(i) >= 256 ? 0 : quint8(sizes.at(i));
        stream << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32)
               << quint32(pngs.at(i).size()) << offset;
        offset += quint32(pngs.at(i).size());
    }
    // Same order as the entries, or the offsets would point at the wrong image. writeRawData adds
    // no length of its own, as streaming a QByteArray would.
    for (const QByteArray &png : pngs)
        stream.writeRawData(png.constData(), int(png.size()));
    return out;
}

// ICNS: big-endian "icns" and total length, then typed entries with their lengths.
bool icnsFile(const QList<int> &sizes, const QList<QByteArray> &pngs, QByteArray *out)
{
    const auto type = [](int size) -> QByteArray {
        switch (size) {
        case 16: return "icp4";
        case 32: return "icp5";
        case 64: return "icp6";
        case 128: return "ic07";
        case 256: return "ic08";
        case 512: return "ic09";
        default: return QByteArray();
        }
    };
    // The file header and the entry headers count too: PNGs of 100 and 300 bytes give 8 + 108 +
    // 308 = 424.
    quint32 total = 8;
    for (const QByteArray &png : pngs)
        total += 8 + quint32(png.size());
    QDataStream stream(out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.writeRawData("icns", 4);
    stream << total;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QByteArray name = type(sizes.at(i));
        // The output is incomplete at this point; run() then writes no file.
        if (name.isEmpty())
            return fail(QStringLiteral("no icns entry for size %1").arg(sizes.at(i)));
        stream.writeRawData(name.constData(), 4);
        // An entry's length includes the 8 bytes of its name and length.
        stream << quint32(8 + pngs.at(i).size());
        stream.writeRawData(pngs.at(i).constData(), int(pngs.at(i).size()));
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place at commit(), so after a failed
    // write an older file at the path is unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return fail(path + QStringLiteral(": ") + file.errorString());
    return true;
}

// The toolkit's own paths, so that the program's configuration is the one in its
// bundle and a qt.conf lying beside the program is never read. An empty file would
// point every path at the program's folder, where a shared toolkit finds no plugins.
bool writeQtConf(const QString &path)
{
    static const struct { const char *key; QLibraryInfo::LibraryPath path; } entries[] = {
        { "Prefix", QLibraryInfo::PrefixPath },
        { "Documentation", QLibraryInfo::DocumentationPath },
        { "Headers", QLibraryInfo::HeadersPath },
        { "Libraries", QLibraryInfo::LibrariesPath },
        { "LibraryExecutables", QLibraryInfo::LibraryExecutablesPath },
        { "Binaries", QLibraryInfo::BinariesPath },
        { "Plugins", QLibraryInfo::PluginsPath },
        { "QmlImports", QLibraryInfo::QmlImportsPath },
        { "ArchData", QLibraryInfo::ArchDataPath },
        { "Data", QLibraryInfo::DataPath },
        { "Translations", QLibraryInfo::TranslationsPath },
        { "Examples", QLibraryInfo::ExamplesPath },
        { "Tests", QLibraryInfo::TestsPath },
        { "Settings", QLibraryInfo::SettingsPath },
    };
    // QSettings would keep the other entries of an existing file, so it starts from none.
    QFile::remove(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Paths"));
    for (const auto &entry : entries)
        settings.setValue(QLatin1String(entry.key), QLibraryInfo::path(entry.path));
    settings.endGroup();
    // Written out now, so that status() below covers the write itself.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return fail(path + QStringLiteral(": cannot be written"));
    return true;
}

bool run(const QStringList &args)
{
    // The number of arguments selects the mode: one writes the qt.conf, three make an image or
    // icon.
    if (args.size() == 1)
        return writeQtConf(args.at(0));
    if (args.size() != 3)
        return fail(QStringLiteral("usage: bundlefiles <output> [<drawing.svg> <size>[,<size>...]]"));

    const QString output = args.at(0);
    QSvgRenderer drawing(args.at(1));
    if (!drawing.isValid())
        return fail(args.at(1) + QStringLiteral(": not a valid drawing"));
    QList<int> sizes;
    QList<QByteArray> pngs;
    for (const QString &text : args.at(2).split(QLatin1Char(','))) {
        // An empty piece, as in "16,,32", fails the conversion and ends the run as a bad size.
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size < 1 || size > 512)
            return fail(QStringLiteral("bad size: ") + text);
        QByteArray png;
        if (!renderPng(drawing, size, &png))
            return false;
        sizes.append(size);
        pngs.append(png);
    }

    // The suffix picks the container, in lower case only; another name gets a plain PNG, which
    // takes exactly one size.
    if (output.endsWith(QLatin1String(".ico")))
        return writeFile(output, icoFile(sizes, pngs));
    if (output.endsWith(QLatin1String(".icns"))) {
        QByteArray icns;
        return icnsFile(sizes, pngs, &icns) && writeFile(output, icns);
    }
    if (sizes.size() != 1)
        return fail(QStringLiteral("a PNG file holds one size"));
    return writeFile(output, pngs.first());
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // A nonzero exit code lets the build step see the failure.
    return run(args) ? 0 : 1;
}
