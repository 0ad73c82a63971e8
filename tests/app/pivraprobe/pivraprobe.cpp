// Runs the graphical front end with the given arguments and prints, as one JSON object,
// its exit code and what it handed the engine. Carries its payload like an installer.

#include "packagemanagercore.h"
#include "pivra.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QFont>

#include <cstdio>

int main(int argc, char *argv[])
{
    Pivra app(argc, argv);
    const int exitCode = app.run();
    const QFont font = Tessel::PackageManagerCore::virtualComponentsFont();
    const QJsonObject state { { "exitCode", exitCode }, { "virtualFontItalic", font.italic() },
        { "virtualFontFamily", font.family() == QFont().family() } };
    const QByteArray json = QJsonDocument(state).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return exitCode;
}
