// Reads one large Updates.xml the ways the installer does and prints the number of packages:
//   descriptionbench index <file>   the metadata job's pass (UpdatesXmlIndex)
//   descriptionbench info <file>    the component loader's (UpdatesInfo)
// Both read through the one bounded streaming reader, UpdatesXmlReader.
//   descriptionbench dom <file>     a whole-document parse, for comparison
#include "updatesinfo.h"
#include "updatesxmlindex.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtXml/QDomDocument>

#include <cstdio>

static int fail(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return fail(QLatin1String("usage: descriptionbench index|info|dom <Updates.xml>"));
    const QString mode = args.at(1);
    QFile file(args.at(2));
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());

    qsizetype packages = 0;
    if (mode == QLatin1String("index")) {
        Tessel::UpdatesXmlIndex index;
        if (!index.read(&file))
            return fail(index.errorString());
        packages = index.packages().size();
    } else if (mode == QLatin1String("info")) {
        LumoUpdater::UpdatesInfo info;
        info.setFileName(file.fileName());
        info.parseFile();
        if (!info.isValid())
            return fail(info.errorString());
        packages = info.updateInfoCount();
    } else if (mode == QLatin1String("dom")) {
        QDomDocument document;
        QString error;
        if (!document.setContent(&file, false, &error))
            return fail(error);
        packages = document.documentElement().elementsByTagName(QLatin1String("PackageUpdate")).size();
    } else {
        return fail(QLatin1String("unknown mode ") + mode);
    }
    std::printf("%lld\n", static_cast<long long>(packages));
    return 0;
}
