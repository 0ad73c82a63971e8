/*
 * Reads the command line of the installer builder into PackforgeArgs and passes it to
 * createBinary(). parse() checks only the form of the arguments, such as unknown options, the
 * compression level and the number of targets, and throws on an error; whether files exist and
 * options fit together is left to createBinary(). main() prints the errors and returns 0 for
 * success or help and 1 for a failure.
 */
#include "errors.h"
#include "packforge.h"
#include "toolarguments.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <iostream>

namespace {

using Tessel::operator<<;

struct Options
{
    TesselTools::PackforgeArgs args;
    bool help = false;
};

void printUsage()
{
    static const char *const lines[] = {
        "Usage: packforge [options] target",
        "",
        "  -c|--config file              The installer configuration (config.xml).",
        "  -t|--template file            The base executable or bundle (default: the built pivra, stripped).",
        "  -p|--packages dir             A directory of packages; can be given several times.",
        "  --repository dir              A local repository; can be given several times.",
        "  -e|--exclude p1,...,pn        Leave out the given packages.",
        "  -i|--include p1,...,pn        Take only the given packages and their dependencies.",
        "  --online-only                 An installer without any component data.",
        "  --offline-only                An installer that never uses remote repositories.",
        "  --hybrid                      An offline installer that keeps its remote repositories.",
        "  -r|--resources r1,...,rn      Further resource projects (.qrc) to embed.",
        "  --archive-format 7z|tar.gz|.. The format of the data archives made from packages.",
        "  --compression 0-9             The compression level of those archives.",
        "  -s|--sign identity            Sign the bundle with this identity (codesign on the PATH).",
        "  --create-maintenancetool      Build a maintenance tool without payload.",
        "  --compile-resource            Only write update.rcc into the current directory.",
        "  -h|--help                     Show this text.",
        "",
        "A target ending in .dmg is wrapped into a disk image.",
    };
    for (const char *line : lines)
        std::cout << line << '\n';
    std::cout.flush();
}

Options parse(const QStringList &arguments)
{
    Options options;
    TesselTools::PackforgeArgs &args = options.args;
    TesselTools::PackageFilterOption filter;
    // The loop index goes in by reference, so that the helper can move it past the value;
    // otherwise the loop would read the value as an argument of its own.
    const auto value = [&arguments](qsizetype &i) { return TesselTools::takeOptionValue(arguments, i); };
    const auto setFilter = [&](TesselTools::FilterType type, const QString &list) {
        // One filter object sees all -e and -i options of the command line, and writes straight
        // into args.
        filter.set(type, list, &args.filterType, &args.filteredPackages);
    };
    // shortName is null for options that have only a long form. The whole argument must match, so
    // "--config=file" is not taken as --config and ends as an unknown option.
    const auto is = [](const QString &argument, const char *shortName, const char *longName) {
        return (shortName && argument == QLatin1String(shortName)) || argument == QLatin1String(longName);
    };

    QStringList positional;
    // Argument 0 is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (is(argument, "-h", "--help")) {
            options.help = true;
        } else if (is(argument, "-c", "--config")) {
            args.configFile = value(i);
        } else if (is(argument, "-t", "--template")) {
            args.templateBinary = value(i);
        } else if (is(argument, "-p", "--packages")) {
            args.packageDirectories.append(value(i));
        } else if (is(argument, nullptr, "--repository")) {
            args.repositoryDirectories.append(value(i));
        } else if (is(argument, "-e", "--exclude")) {
            setFilter(TesselTools::Exclude, value(i));
        } else if (is(argument, "-i", "--include")) {
            setFilter(TesselTools::Include, value(i));
        } else if (is(argument, nullptr, "--online-only")) {
            args.onlineOnly = true;
        } else if (is(argument, nullptr, "--offline-only")) {
            args.offlineOnly = true;
        } else if (is(argument, nullptr, "--hybrid")) {
            args.hybrid = true;
        } else if (is(argument, "-r", "--resources")) {
            args.resourceFiles.append(TesselTools::splitCommaList(value(i)));
        } else if (is(argument, nullptr, "--archive-format")) {
            args.archiveSuffix = value(i);
        } else if (is(argument, nullptr, "--compression")) {
            const QString level = value(i);
            bool ok = false;
            const int number = level.toInt(&ok);
            // The size check refuses spellings that toInt() accepts: "07" and "+7" both convert to
            // 7, but are two characters long. The range check makes the cast below take only 0 to
            // 9.
            if (!ok || number < 0 || number > 9 || level.size() != 1)
                throw Tessel::Error(QString::fromLatin1("Error: invalid compression level %1.").arg(level));
            args.compression = Tessel::AbstractArchive::CompressionLevel(number);
        } else if (is(argument, "-s", "--sign")) {
            args.signingIdentity = value(i);
        } else if (is(argument, nullptr, "--create-maintenancetool")) {
            args.createMaintenanceTool = true;
        } else if (is(argument, nullptr, "--compile-resource")) {
            args.compileResourceOnly = true;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            throw Tessel::Error(QString::fromLatin1("Error: unknown option %1.").arg(argument));
        } else {
            positional.append(argument);
        }
    }
    if (positional.size() > 1)
        throw Tessel::Error(QStringLiteral("Error: give only one target, as the last argument."));
    // Without a target this gives an empty string instead of failing, because some modes need
    // none; createBinary() decides whether it is missing.
    args.target = positional.value(0);
    if (args.templateBinary.isEmpty()) {
        // The default is looked up beside the program, not in the current directory, so it does
        // not depend on where the tool is started.
        args.templateBinary = QCoreApplication::applicationDirPath()
            + QLatin1String("/template/pivra");
    }
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before parse() runs, which needs it for the arguments and
    // for the program's directory.
    QCoreApplication app(argc, argv);
    Options options;
    try {
        options = parse(QCoreApplication::arguments());
    } catch (const Tessel::Error &error) {
        std::cerr << error.message() << std::endl;
        return 1;
    }
    // Help is handled only after the whole line has been parsed, so an unknown option next to
    // --help still ends with an error and 1.
    if (options.help) {
        printUsage();
        return 0;
    }
    QString errorString;
    const int result = TesselTools::createBinary(options.args, errorString);
    // Only argument errors arrive in errorString. After a later failure it is empty, as the
    // message has already been written, and just the result 1 tells of it.
    if (!errorString.isEmpty())
        std::cerr << "Failed to create offline installer. " << errorString << std::endl;
    return result;
}
