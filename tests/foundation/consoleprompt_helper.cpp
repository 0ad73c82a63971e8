// Asks for credentials on the real standard streams, then reports what it
// read (hex-encoded, so the password never shows in clear), whether terminal
// echo is on, and the next input line.
#include "consoleutils.h"

#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

int main()
{
    QString user;
    QString password;
    Tessel::askForCredentials(&user, &password, QStringLiteral("Username: "),
        QStringLiteral("Password: "));

    struct termios attributes;
    const char *echo = "notty";
    if (tcgetattr(STDIN_FILENO, &attributes) == 0)
        echo = (attributes.c_lflag & ECHO) ? "on" : "off";

    std::cout << "RESULT user=" << user.toUtf8().toHex().constData()
              << " password=" << password.toUtf8().toHex().constData()
              << " echo=" << echo << std::endl;

    std::string next;
    std::getline(std::cin, next);
    std::cout << "NEXT=" << QByteArray::fromStdString(next).toHex().constData() << std::endl;
    return 0;
}
