#ifndef ONLINEREPOSITORY_H
#define ONLINEREPOSITORY_H

#include "archivetestutils.h"

#include <QtCore/QFileInfo>
#include <QtCore/QString>

// A small product for the offline-installer tests: package directories and the
// repository repositorygen makes of them, in a folder of the test's own.
namespace OnlineRepository {

// A program built beside pivra (repositorygen, packforge).
inline QString program(const QString &name)
{
    return QFileInfo(QStringLiteral(PIVRA_EXECUTABLE)).absolutePath() + QLatin1Char('/') + name;
}

inline void makePackage(const QString &root, const QByteArray &name, const QByteArray &version,
    const QByteArray &extra = QByteArray())
{
    ArchiveTest::writeFile(root + QLatin1Char('/') + QString::fromLatin1(name) + QLatin1String("/meta/package.xml"),
        "<?xml version=\"1.0\"?>\n<Package><DisplayName>" + name + "</DisplayName><Description>The "
        + name + " package</Description><Version>" + version + "</Version><ReleaseDate>2024-05-01"
        "</ReleaseDate>" + extra + "</Package>\n");
}

// The data of "core": a program and its script, which adds one file by an operation.
inline QByteArray coreProgram() { return ArchiveTest::randomBytes(90000, 5); }

// <root>/packages with "core" (a script, a licence and a program) and "docs" (a text
// file), and <root>/online/repo generated from them; false when repositorygen fails.
inline bool make(const QString &root)
{
    const QString packages = root + QLatin1String("/packages");
    makePackage(packages, "core", "1.0.0", "<Script>installscript.qs</Script>"
        "<Licenses><License name=\"Terms\" file=\"license.txt\"/></Licenses>");
    ArchiveTest::writeFile(packages + QLatin1String("/core/meta/installscript.qs"),
        "function Component() {}\n"
        "Component.prototype.createOperations = function() {\n"
        "    component.createOperations();\n"
        "    component.addOperation(\"AppendFile\", \"@TargetDir@/script.txt\", \"from the script\");\n"
        "}\n");
    ArchiveTest::writeFile(packages + QLatin1String("/core/meta/license.txt"), "Use it well.\n");
    ArchiveTest::writeFile(packages + QLatin1String("/core/data/bin/tool"), coreProgram());
    makePackage(packages, "docs", "2.0.0");
    ArchiveTest::writeFile(packages + QLatin1String("/docs/data/readme.txt"), "read me\n");
    return ArchiveTest::run(program(QStringLiteral("repositorygen")),
        { QStringLiteral("-p"), packages, root + QLatin1String("/online/repo") }, root);
}

} // namespace OnlineRepository

#endif // ONLINEREPOSITORY_H
