/*
 * Implements a resource compiler that is called as a function with command-line arguments.
 * runRcc() turns the options into settings of an RCCResourceLibrary, lets it read the input files
 * and passes it to writeOutput(), which picks the target and the open mode. createProject() and
 * compileDirectory() share writeProject(), which lists a directory tree as project XML; the first
 * writes that list out, the second keeps it in memory and compiles it at once. Results are exit
 * codes, 0 or 1, and messages go to standard error so that standard output can carry the result.
 */
#include "rcc.h"

#include "rccresourcelibrary.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>

#include <cstdio>
#include <utility>

namespace {

// Makes a path usable as XML text. The ampersand has to be replaced first, or the entities added
// afterwards would be escaped again: "a<b" becomes "a&lt;b", while the other order would give
// "a&amp;lt;b".
QString escapedCharacterData(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

// Lists the files below dir; each path as reached from shownPath.
void dumpRecursive(const QDir &dir, const QString &shownPath, QTextStream &out)
{
    // Sorting by name makes the list independent of the order in which the file system returns
    // entries. Leaving out symbolic links keeps a link to a parent directory from causing endless
    // recursion.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs
        | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        const QString path = shownPath + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            // Two paths go down together: the real one, used to read the directory, and the shown
            // one, which ends up in the project, such as "./images/a.png".
            dumpRecursive(QDir(entry.filePath()), path, out);
        } else {
            out << QLatin1String("<file>") << escapedCharacterData(path)
                << QLatin1String("</file>\n");
        }
    }
}

// Writes a complete project with a single qresource element. Its paths start with "./" and so are
// relative to the given directory, whatever path was used to reach it.
void writeProject(const QDir &directory, QTextStream &out)
{
    out << QLatin1String("<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource>\n");
    dumpRecursive(directory, QStringLiteral("."), out);
    out << QLatin1String("</qresource>\n</RCC>\n");
}

// Opens standard error without buffering, so that messages appear at once and stay in order with
// those written through fprintf().
bool openErrorDevice(QFile &errorDevice)
{
    return errorDevice.open(stderr, QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered);
}

// A named output replaces the file only when everything was written, so a
// failed run never leaves a truncated or corrupt resource file behind.
int writeOutput(RCCResourceLibrary &library, const QString &outFileName, bool toStandardOutput,
    bool listMode, QIODevice &errorDevice)
{
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    // Text mode translates line ends on some platforms. That suits source code but would damage a
    // binary resource, where a byte of value 10 is plain data.
    if (library.format() == RCCResourceLibrary::SourceCode)
        mode |= QIODevice::Text;

    QFile standardOutput;
    // With standard output as the target this object is never opened, so no file is created for
    // it.
    QSaveFile namedOutput(outFileName);
    QIODevice *out = &namedOutput;
    if (toStandardOutput) {
        out = &standardOutput;
        if (!standardOutput.open(stdout, mode)) {
            errorDevice.write(QString::fromLatin1("Unable to open %1 for writing: %2\n")
                .arg(QLatin1String("standard output"), standardOutput.errorString()).toUtf8());
            return 1;
        }
    } else if (!namedOutput.open(mode)) {
        errorDevice.write(QString::fromLatin1("Unable to open %1 for writing: %2\n")
            .arg(outFileName, namedOutput.errorString()).toUtf8());
        return 1;
    }

    // List mode writes the cleaned paths of the data files, one on each line, instead of a
    // resource.
    if (listMode) {
        const QStringList data = library.dataFiles();
        for (const QString &file : data) {
            if (out->write(QDir::cleanPath(file).toLocal8Bit() + '\n') < 0) {
                errorDevice.write(QString::fromLatin1("Cannot write the output: %1\n")
                    .arg(out->errorString()).toUtf8());
                // Returning before commit() makes QSaveFile drop its temporary file, so an
                // existing output file keeps its old content.
                return 1;
            }
        }
    } else if (!library.output(*out, errorDevice)) {
        return 1;
    }

    if (!toStandardOutput && !namedOutput.commit()) {
        errorDevice.write(QString::fromLatin1("Unable to write %1: %2\n")
            .arg(outFileName, namedOutput.errorString()).toUtf8());
        return 1;
    }
    return 0;
}

} // namespace

// Prints the usage text to standard error, after a line with the tool's name and the message if
// error is not empty. An option with an empty first column continues the help text of the entry
// above it.
void showHelp(const QString &argv0, const QString &error)
{
    static const std::pair<const char *, const char *> options[] = {
        { "-o file", "write output to file rather than stdout" },
        { "-name name", "create an external initialization function with name" },
        { "-threshold level", "threshold to consider compressing files" },
        { "-compress level", "compress input files by level" },
        { "-root path", "prefix resource access path with root path" },
        { "-no-compress", "disable all compression" },
        { "-binary", "output a binary file for use as a dynamic resource" },
        { "-namespace", "turn off namespace macros" },
        { "-project", "Output a resource file containing all" },
        { "", "files from the current directory" },
        { "-version", "display version" },
        { "-help", "display this information" },
    };

    QByteArray text("Qt resource compiler\n");
    if (!error.isEmpty())
        text += argv0.toLocal8Bit() + ": " + error.toLocal8Bit() + '\n';
    text += "Usage: " + argv0.toLocal8Bit() + "  [options] <inputs>\n\nOptions:\n";
    for (const auto &option : options) {
        // The help texts start at the 24th column.
        text += QByteArray("  ").append(option.first).leftJustified(23, ' ');
        text += option.second;
        text += '\n';
    }
    fputs(text.constData(), stderr);
    fflush(stderr);
}

int createProject(const QString &outFileName)
{
    // A plain file, not a save file: a project written into the listed
    // directory lists itself under its final name.
    const bool toStandardOutput = outFileName.isEmpty();
    QFile file(outFileName);
    const bool opened = toStandardOutput
        ? file.open(stdout, QIODevice::WriteOnly | QIODevice::Text)
        : file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate);
    if (!opened) {
        fprintf(stderr, "Unable to open %s: %s\n",
            toStandardOutput ? "standard output" : qPrintable(outFileName),
            qPrintable(file.errorString()));
        return 1;
    }

    QTextStream stream(&file);
    // The project has no encoding declaration, and XML without one is read as UTF-8.
    stream.setEncoding(QStringConverter::Utf8);
    writeProject(QDir(QStringLiteral(".")), stream);
    // Two buffers lie between the text and the file: the stream's and the file's. Both are flushed
    // before success is reported, because a write error may show only then.
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush()) {
        fprintf(stderr, "Unable to write %s: %s\n",
            toStandardOutput ? "standard output" : qPrintable(outFileName),
            qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}

int compileDirectory(const QString &directory, const QString &outFileName)
{
    QFile errorDevice;
    openErrorDevice(errorDevice);

    const QFileInfo info(directory);
    // A path that does not exist fails here too, since isDir() is false for it.
    if (!info.isDir() || !info.isReadable()) {
        errorDevice.write(QString::fromLatin1("Unable to open %1 for reading\n")
            .arg(directory).toUtf8());
        return 1;
    }

    QBuffer project;
    project.open(QIODevice::ReadWrite);
    {
        QTextStream stream(&project);
        stream.setEncoding(QStringConverter::Utf8);
        writeProject(QDir(directory), stream);
    }
    project.seek(0);

    RCCResourceLibrary library;
    library.setFormat(RCCResourceLibrary::Binary);
    if (!library.readProject(project, directory, directory, errorDevice))
        return 1;
    // The target is always a named file here: unlike in runRcc(), an empty name or "-" does not
    // select standard output.
    return writeOutput(library, outFileName, false, false, errorDevice);
}

int runRcc(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString argv0 = args.isEmpty() ? QStringLiteral("rcc") : args.first();

    RCCResourceLibrary library;
    QString outFilename;
    bool helpRequested = false;
    bool list = false;
    bool projectRequested = false;
    QStringList filenamesIn;
    QString errorMsg;

    // The loop ends at the first error, so only that one is reported and later arguments are not
    // looked at.
    for (int i = 1; i < args.size() && errorMsg.isEmpty(); ++i) {
        const QString &arg = args.at(i);
        if (arg.isEmpty())
            continue;
        if (!arg.startsWith(QLatin1Char('-'))) {
            // Inputs are checked while parsing, so a missing file ends the run before any output
            // is opened.
            if (!QFile::exists(arg)) {
                qWarning("%s: File does not exist '%s'", qPrintable(argv0), qPrintable(arg));
                return 1;
            }
            filenamesIn.append(arg);
            continue;
        }

        // Only the presence of a next argument is checked, not its form: "-o -binary" takes
        // "-binary" as the output name.
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("-o")) {
            if (!hasValue) {
                errorMsg = QStringLiteral("Missing output name");
                break;
            }
            outFilename = args.at(++i);
        } else if (arg == QLatin1String("-name")) {
            if (!hasValue) {
                errorMsg = QStringLiteral("Missing target name");
                break;
            }
            library.setInitName(args.at(++i));
        } else if (arg == QLatin1String("-root")) {
            if (!hasValue) {
                errorMsg = QStringLiteral("Missing root path");
                break;
            }
            // The path is cleaned before it is tested, so "/a/../b/" is accepted and stored as
            // "/b".
            library.setResourceRoot(QDir::cleanPath(args.at(++i)));
            if (library.resourceRoot().isEmpty() || !library.resourceRoot().startsWith(QLatin1Char('/')))
                errorMsg = QStringLiteral("Root must start with a /");
        } else if (arg == QLatin1String("-compress")) {
            if (!hasValue) {
                errorMsg = QStringLiteral("Missing compression level");
                break;
            }
            // toInt() gives 0 for text that is not a number, so such a level counts as 0.
            library.setCompressLevel(args.at(++i).toInt());
        } else if (arg == QLatin1String("-threshold")) {
            if (!hasValue) {
                errorMsg = QStringLiteral("Missing compression threshold");
                break;
            }
            library.setCompressThreshold(args.at(++i).toInt());
        } else if (arg == QLatin1String("-no-compress")) {
            library.setCompressLevel(-2);
        } else if (arg == QLatin1String("-binary")) {
            library.setFormat(RCCResourceLibrary::Binary);
        } else if (arg == QLatin1String("-namespace")) {
            // This switches the current setting, so giving the option twice restores it.
            library.setUseNameSpace(!library.useNameSpace());
        } else if (arg == QLatin1String("-verbose")) {
            library.setVerbose(true);
        } else if (arg == QLatin1String("-list")) {
            list = true;
        } else if (arg == QLatin1String("-version") || arg == QLatin1String("-v")) {
            fprintf(stderr, "Qt Resource Compiler version %s\n", QT_VERSION_STR);
            return 1;
        } else if (arg == QLatin1String("-help") || arg == QLatin1String("-h")) {
            helpRequested = true;
        } else if (arg == QLatin1String("-project")) {
            projectRequested = true;
        } else {
            errorMsg = QString::fromLatin1("Unknown option: '%1'").arg(arg);
        }
    }

    // Comes before the check for inputs because a project run needs none. A request for help takes
    // precedence.
    if (projectRequested && !helpRequested)
        return createProject(outFilename);

    if (filenamesIn.isEmpty() || !errorMsg.isEmpty() || helpRequested) {
        showHelp(argv0, errorMsg);
        return 1;
    }

    QFile errorDevice;
    openErrorDevice(errorDevice);
    if (library.verbose())
        errorDevice.write("Qt resource compiler\n");

    library.setInputFiles(filenamesIn);
    if (!library.readFiles(list, errorDevice))
        return 1;

    // Both a missing "-o" and the name "-" select standard output.
    const bool toStandardOutput = outFilename.isEmpty() || outFilename == QLatin1String("-");
    return writeOutput(library, outFilename, toStandardOutput, list, errorDevice);
}
