// Loads a control script in a console engine and calls its method "run";
// writes "RESULT <value>" or "ERROR <message>" to standard error.
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>

#include "errors.h"
#include "packagemanagercore.h"
#include "scriptengine.h"

using namespace Tessel;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    PackageManagerCore core;
    core.setCommandLineInstance(true);

    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 2;
    // The last argument is the script path, so pairs are read up to it: "--answer id=x c.qs" has
    // size 3, i = 0 passes as 1 < 2 and i = 2 ends the loop.
    for (int i = 0; i + 1 < args.size() - 1; i += 2) {
        if (args.at(i) != QLatin1String("--answer"))
            return 2;
        // Splitting at the first equals sign lets an answer contain more: "id=a=b" gives "id" and
        // "a=b".
        const int split = args.at(i + 1).indexOf(QLatin1Char('='));
        core.setFileDialogAutomaticAnswer(args.at(i + 1).left(split), args.at(i + 1).mid(split + 1));
    }

    try {
        ScriptEngine *engine = core.controlScriptEngine();
        const QJSValue context = engine->loadInContext(QLatin1String("Controller"), args.last());
        const QJSValue result = engine->callScriptMethod(context, QLatin1String("run"));
        std::fprintf(stderr, "RESULT %s\n", qPrintable(result.toString()));
    } catch (const Error &error) {
        QString message = error.message();
        // Keeps a message of several lines on the single ERROR line.
        message.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        std::fprintf(stderr, "ERROR %s\n", qPrintable(message));
    }
    // A script error also ends with 0, so callers must read standard error.
    return 0;
}
