// Drives the message handler in a process of its own, for the cases that depend on
// where standard output goes, on the process ending, or on many threads.
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

#include "globals.h"
#include "init.h"
#include "loggingutils.h"

using namespace Tessel;

// The debug calls before and after setVerbose(true) use the same category, so only that setting
// differs between them.
static int logLines()
{
    qCDebug(lcInstallerInstallLog, "hidden debug");
    // Built by hand rather than through the macros, so that file, line and function are fixed
    // values or absent, whatever this file's own line numbers are.
    QMessageLogger("f.cpp", 12, "void f()", ORVO_INSTALLER_INSTALLLOG).warning("text");
    QMessageLogger(nullptr, 0, nullptr, ORVO_INSTALLER_INSTALLLOG).warning("no position");
    QMessageLogger("g.cpp", 7, nullptr, ORVO_INSTALLER_INSTALLLOG).info("info text");
    QMessageLogger(nullptr, 0, nullptr, ORVO_INSTALLER_INSTALLLOG).critical("\"quoted\" ");
    qCWarning(lcInstallerInstallLog, "This plugin does not support propagateSizeHints()");
    qCInfo(lcProgressIndicator, "progress 50%%");
    LoggingHandler::instance().setVerbose(true);
    qCDebug(lcInstallerInstallLog, "shown debug");
    return 0;
}

// Logs 16 * 1000 = 16000 lines; the numbers in each tell which thread wrote it and in what order.
static int logFromThreads()
{
    LoggingHandler::instance().setVerbose(true);
    QList<QThread *> threads;
    for (int t = 0; t < 16; ++t) {
        threads.append(QThread::create([t] {
            for (int i = 0; i < 1000; ++i)
                qCDebug(lcInstallerInstallLog, "thread %d line %d", t, i);
        }));
    }
    // Started only after all have been created, so that their logging overlaps as much as
    // possible.
    for (QThread *thread : std::as_const(threads))
        thread->start();
    for (QThread *thread : std::as_const(threads)) {
        // A QThread must have finished before it is deleted; deleting a running one aborts the
        // process.
        thread->wait();
        delete thread;
    }
    return 0;
}

// SIGXFSZ is ignored first, since its default action would end the process at the first write past
// the limit.
static int writeBeyondFileLimit()
{
    // Writes past the limit fail with EFBIG, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit { 4096, 4096 };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    const QByteArray filler(100, 'x');
    // 200 messages of 100 characters make at least 20000 bytes, well past the 4096 allowed.
    for (int i = 0; i < 200; ++i)
        qCDebug(lcInstallerInstallLog, "%s", filler.constData());
    PlainVerboseWriterOutput output;
    std::printf("flush=%s\n", VerboseWriter::instance()->flush(&output) ? "true" : "false");
    VerboseWriter::instance()->setFileName(QString());
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: logginghelper lines|fatal|threads|limit <log file>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    Tessel::init();
    VerboseWriter::instance()->setFileName(QString::fromLocal8Bit(argv[2]));

    const char *mode = argv[1];
    if (std::strcmp(mode, "lines") == 0)
        return logLines();
    if (std::strcmp(mode, "threads") == 0)
        return logFromThreads();
    if (std::strcmp(mode, "limit") == 0)
        return writeBeyondFileLimit();
    if (std::strcmp(mode, "fatal") == 0) {
        QMessageLogger(nullptr, 0, nullptr, ORVO_INSTALLER_INSTALLLOG).info("before fatal");
        // fatal() does not return, so the 2 below is for an unknown mode only.
        QMessageLogger("f.cpp", 3, "void f()", ORVO_INSTALLER_INSTALLLOG).fatal("boom");
    }
    return 2;
}
