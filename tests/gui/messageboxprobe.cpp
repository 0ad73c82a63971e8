// Asks questions through the message-box handler in a console application and
// writes each answer to standard error as "RESULT <button>".
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>

#include "messageboxhandler.h"

using namespace Tessel;

// Reads option and value pairs from the command line, applies them, then asks the same question as
// often as requested through the static question call. Handler options act on the shared instance
// as they are read, so they are in force before the first question. An unknown option ends the
// program with status 2 before anything is asked.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int buttons = QMessageBox::Yes | QMessageBox::No;
    int defaultButton = QMessageBox::NoButton;
    int count = 1;
    MessageBoxHandler *handler = MessageBoxHandler::instance();

    const QStringList args = app.arguments().mid(1);
    // The bound keeps at(i + 1) inside the list, so a last option without a value is not looked
    // at.
    for (int i = 0; i + 1 < args.size(); i += 2) {
        const QString &option = args.at(i);
        const QString &value = args.at(i + 1);
        if (option == QLatin1String("--buttons")) {
            // Base 0 takes the notation from the prefix: "0x4000" and "16384" give the same
            // number.
            buttons = value.toInt(nullptr, 0);
        } else if (option == QLatin1String("--default")) {
            defaultButton = value.toInt(nullptr, 0);
        } else if (option == QLatin1String("--count")) {
            count = value.toInt();
        } else if (option == QLatin1String("--action")) {
            handler->setDefaultAction(MessageBoxHandler::DefaultAction(value.toInt()));
        } else if (option == QLatin1String("--answer")) {
            const QStringList pair = value.split(QLatin1Char('='));
            handler->setAutomaticAnswer(pair.value(0),
                QMessageBox::StandardButton(pair.value(1).toInt(nullptr, 0)));
        } else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
    }

    for (int i = 0; i < count; ++i) {
        const QMessageBox::StandardButton answer = MessageBoxHandler::question(nullptr,
            QLatin1String("probeQuestion"), QLatin1String("Probe"), QLatin1String("Continue?"),
            QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(defaultButton));
        std::fprintf(stderr, "RESULT %d\n", int(answer));
        std::fflush(stderr);
    }
    return 0;
}
