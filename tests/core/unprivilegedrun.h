#ifndef UNPRIVILEGEDRUN_H
#define UNPRIVILEGEDRUN_H

#include "programrun.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <unistd.h>

// For a test function that needs a user without administrator rights: run as
// root, it runs itself again as "nobody" from a world-readable copy of the test
// program and checks that the copy passed. Use it first in the function:
//   RUN_UNPRIVILEGED("name");
#define RUN_UNPRIVILEGED(function)                                                             \
    do {                                                                                       \
        if (geteuid() != 0)                                                                    \
            break;                                                                             \
        const QString setpriv = QStandardPaths::findExecutable("setpriv");                     \
        if (setpriv.isEmpty())                                                                 \
            QSKIP("setpriv is needed to run the case without administrator rights");           \
        QTemporaryDir copyDir;                                                                 \
        QVERIFY(copyDir.isValid());                                                            \
        QVERIFY(QFile::setPermissions(copyDir.path(), QFile::ReadOwner | QFile::WriteOwner     \
            | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther          \
            | QFile::ExeOther));                                                               \
        const QString copy = copyDir.filePath("unprivileged");                                 \
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));                   \
        const Run unprivileged = runProgram(setpriv, { "--reuid=65534", "--regid=65534",       \
            "--clear-groups", copy, function }, QProcessEnvironment::systemEnvironment(), 60000);  \
        QVERIFY2(unprivileged.exitCode == 0, qPrintable(unprivileged.output));                 \
        return;                                                                                \
    } while (false)

#endif // UNPRIVILEGEDRUN_H
