#include "archivetestutils.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include <memory>

#include <signal.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

int signalNamed(const QString &name)
{
    if (name == QLatin1String("SIGTERM"))
        return SIGTERM;
    if (name == QLatin1String("SIGHUP"))
        return SIGHUP;
    if (name == QLatin1String("SIGINT"))
        return SIGINT;
    return 0;
}

// What a script prints when it reaches the moment a test waits for.
const QByteArray marker("wizard test: here");

// The authoring guide's walk: Next on every page, the licence accepted, and Next
// once the run is done. A page named in `pages` does what its entry says instead.
QByteArray walk(const QMap<QByteArray, QByteArray> &pages)
{
    QMap<QByteArray, QByteArray> callbacks {
        { "IntroductionPage", "gui.clickButton(buttons.NextButton);" },
        { "TargetDirectoryPage", "gui.clickButton(buttons.NextButton);" },
        { "ComponentSelectionPage", "gui.clickButton(buttons.NextButton);" },
        { "LicenseAgreementPage", "gui.currentPageWidget().AcceptLicenseCheckBox.setChecked(true);\n"
                                  "    gui.clickButton(buttons.NextButton);" },
        { "ReadyForInstallationPage", "gui.clickButton(buttons.NextButton);" },
        { "FinishedPage", "gui.clickButton(buttons.FinishButton);" },
    };
    for (auto it = pages.cbegin(); it != pages.cend(); ++it)
        callbacks.insert(it.key(), it.value());
    QByteArray script = "function Controller()\n{\n"
                        "    installer.installationFinished.connect(function() {\n"
                        "        gui.clickButton(buttons.NextButton);\n"
                        "    });\n}\n";
    for (auto it = callbacks.cbegin(); it != callbacks.cend(); ++it) {
        script += "\nController.prototype." + it.key() + "Callback = function()\n{\n    "
            + it.value() + "\n}\n";
    }
    return script;
}

const QByteArray here = "console.log(\"" + marker + "\");";

QByteArray cancelAnswered(const char *answer)
{
    return "installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", QMessageBox." + QByteArray(answer)
        + ");\n    gui.clickButton(buttons.CancelButton);";
}

// A program the test started, with its output as far as it has been read.
class Started
{
public:
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        return m_process.waitForStarted();
    }

    // Reads until the text shows or the program ends; false when it ended first.
    bool waitFor(const QByteArray &text)
    {
        const QDeadlineTimer deadline(120000);
        while (!m_output.contains(text)) {
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
        }
        return true;
    }

    // Only to the program: a process id of 0 would signal the test's own group.
    bool signal(int number)
    {
        const qint64 pid = m_process.processId();
        return m_process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), number) == 0;
    }

    // The end of the program; one that has not ended within the wait is killed and
    // counts as not ended (-1). The signal's handling needs no more than a moment.
    Run finish(int waitMs = 120000)
    {
        Run run;
        if (m_process.waitForFinished(waitMs) && m_process.exitStatus() == QProcess::NormalExit)
            run.exitCode = m_process.exitCode();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        run.output = QString::fromLocal8Bit(m_output + m_process.readAll());
        return run;
    }

    // What it wrote so far (a test's message is made whether the test fails or not).
    QString output() const { return QString::fromLocal8Bit(m_output); }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

// How the real installer's and maintenance tool's wizards end, with the exit code of the
// graphical run: after a finished run every way of closing gives 0; a cancel before the
// work gives 3; a signal ends a wizard that waits on a page, a question or a fetch.
class tst_WizardExits : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_row;
    QProcess m_display;
    QString m_displayName;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_row->filePath("target"); }
    QString installer() const { return path("Online.app/Contents/MacOS/Online"); }
    QString maintenanceTool() const
    {
        return target() + "/ExitsMaintenance.app/Contents/MacOS/ExitsMaintenance";
    }

    // With failing, the package's one step of its own fails.
    bool makePackages(const QByteArray &version, const QString &repository, bool failing = false)
    {
        const QString packages = repository + "-packages";
        OnlineRepository::makePackage(packages, "app", version, failing
            ? "<Default>true</Default><Script>installscript.qs</Script>" : "<Default>true</Default>");
        return writeFile(packages + "/app/data/app.txt", version)
            && (!failing || writeFile(packages + "/app/meta/installscript.qs", "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Execute\", \"/bin/false\");\n}\n"))
            && ArchiveTest::run(OnlineRepository::program("repositorygen"), { "-p", packages, repository },
                m_dir.path());
    }

    void useRepository(const QString &name)
    {
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path(name), path("repo")));
    }

    QProcessEnvironment environment(const QString &platform) const
    {
        QProcessEnvironment environment = environmentWithin(m_row->path());
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE" })
            environment.remove(name);
        if (platform == QLatin1String("display")) {
            environment.insert("QT_QPA_PLATFORM", "xcb");
            environment.insert("DISPLAY", m_displayName);
        } else {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        }
        return environment;
    }

    // The product at version 1.0.0 in the row's target, by the console, with 2.0.0 on offer.
    void installForUpdate(const QString &offered = QStringLiteral("repo2"))
    {
        const Run installed = runProgram(installer(), { "--root", target(), "--accept-licenses",
            "--confirm-command", "install" }, environment("offscreen"));
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QCOMPARE(readFile(target() + "/app.txt"), QByteArray("1.0.0"));
        useRepository(offered);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makePackages("1.0.0", path("repo1")));
        QVERIFY(makePackages("2.0.0", path("repo2")));
        QVERIFY(makePackages("1.0.0", path("repo1-failing"), true));
        QVERIFY(makePackages("2.0.0", path("repo2-failing"), true));
        QVERIFY(writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Exits</Name>"
            "<Version>1.0</Version><Title>Exits</Title><MaintenanceToolName>ExitsMaintenance"
            "</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n"));
        QVERIFY(QFile::link(path("repo1"), path("repo")));
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("repo1-packages"), "--online-only", path("Online") }, m_dir.path()));

        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            return;
        // The server picks a free display and names it on its standard output.
        m_display.start("Xvfb", { "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24" });
        QVERIFY2(m_display.waitForStarted(), qPrintable(m_display.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(m_display.canReadLine() || m_display.state() != QProcess::Running, 60000);
        m_displayName = ":" + QString::fromLatin1(m_display.readLine().trimmed());
        QVERIFY2(m_displayName.size() > 1, m_display.readAllStandardError().constData());
    }

    void cleanupTestCase()
    {
        if (m_display.state() != QProcess::NotRunning) {
            m_display.terminate();
            m_display.waitForFinished();
        }
    }

    void init()
    {
        m_row = std::make_unique<QTemporaryDir>(path("row-XXXXXX"));
        QVERIFY(m_row->isValid());
        QVERIFY(makeFoldersWithin(m_row->path()));
        useRepository("repo1");
    }

    void ends_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("callback");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("installed");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("failing");

        struct Ending {
            const char *name;
            QByteArray callback;
            const char *signal;
        };
        // The close button and Esc both come to the dialog's reject.
        const QList<Ending> endings {
            { "Finish", "gui.clickButton(buttons.FinishButton);", "" },
            { "close or Esc", "gui.reject();", "" },
            { "Cancel", "gui.clickButton(buttons.CancelButton);", "" },
            { "SIGTERM", here, "SIGTERM" },
            { "SIGHUP", here, "SIGHUP" },
            { "SIGINT", here, "SIGINT" },
        };
        for (const bool update : { false, true }) {
            const char *const program = update ? "maintenance tool" : "installer";
            const QByteArray installed = update ? "2.0.0" : "1.0.0";
            for (const Ending &ending : endings) {
                // The installer's finished page has no Cancel button.
                if (!update && ending.name == QByteArray("Cancel"))
                    continue;
                QTest::addRow("%s, finished run, %s", program, ending.name) << update
                    << QByteArray("FinishedPage") << ending.callback << QString(ending.signal) << 0
                    << installed << QString() << false;
            }
        }
        QTest::newRow("installer, Cancel answered Yes on the target page") << false
            << QByteArray("TargetDirectoryPage") << cancelAnswered("Yes") << QString() << 3
            << QByteArray() << QString() << false;
        QTest::newRow("maintenance tool, Cancel answered Yes before the update") << true
            << QByteArray("ComponentSelectionPage") << cancelAnswered("Yes") << QString() << 3
            << QByteArray("1.0.0") << QString() << false;
        // Offscreen nobody can ever say Yes: the run ends as on a page that cannot be left.
        QTest::newRow("installer, Cancel nobody answers") << false << QByteArray("TargetDirectoryPage")
            << QByteArray("gui.clickButton(buttons.CancelButton);") << QString() << 1 << QByteArray()
            << QString("Nobody can answer the window here, so the run ends on the page \"TargetDirectoryPage\". "
                       "It asked \"cancelInstallation\": Do you want to quit the installer application?")
            << false;
        // Offscreen the failed step's question takes Cancel, as the console's does: the
        // run is rolled back (an update puts back what it had) and says why, last.
        const QString failed("The run did not finish. It asked \"installationErrorWithCancel\": Error during "
                             "installation process (app): Execution failed (Unexpected exit code: 1): \"/bin/false\"");
        QTest::newRow("installer, a step fails") << false << QByteArray("FinishedPage")
            << QByteArray("gui.clickButton(buttons.FinishButton);") << QString() << 3 << QByteArray() << failed
            << true;
        QTest::newRow("maintenance tool, a step of the update fails") << true << QByteArray("FinishedPage")
            << QByteArray("gui.clickButton(buttons.FinishButton);") << QString() << 3 << QByteArray("1.0.0")
            << failed << true;
    }

    void ends()
    {
        QFETCH(bool, update);
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, callback);
        QFETCH(QString, signal);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, installed);
        QFETCH(QString, output);
        QFETCH(bool, failing);
        if (update) {
            installForUpdate(failing ? "repo2-failing" : "repo2");
            if (QTest::currentTestFailed())
                return;
        } else if (failing) {
            useRepository("repo1-failing");
        }
        QMap<QByteArray, QByteArray> pages { { page, callback } };
        if (update) {
            pages.insert("IntroductionPage", "gui.findChild(gui.currentPageWidget(), \"UpdaterRadioButton\").checked = true;\n"
                                             "    gui.clickButton(buttons.NextButton);");
        }
        QVERIFY(writeFile(m_row->filePath("walk.qs"), walk(pages)));

        Started wizard;
        QStringList arguments { "--script", m_row->filePath("walk.qs") };
        // Its line is only printed verbose; verbose, the progress page stays until Next.
        if (!signal.isEmpty())
            arguments << "--verbose";
        if (!update)
            arguments << "TargetDir=" + target();
        QVERIFY(wizard.start(update ? maintenanceTool() : installer(), arguments, environment("offscreen")));
        if (!signal.isEmpty()) {
            QVERIFY2(wizard.waitFor(marker), qPrintable(wizard.output()));
            QVERIFY2(wizard.signal(signalNamed(signal)), qPrintable(wizard.output()));
        }
        const Run run = wizard.finish();
        QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + '\n' + run.output));
        // What the row expects is said last.
        QVERIFY2(run.output.trimmed().split('\n').last().contains(output), qPrintable(run.output));
        QVERIFY2(!run.output.contains("not registered in the right way"), qPrintable(run.output));
        // Nothing is canceled once the run has finished.
        if (exitCode == 0)
            QVERIFY2(!run.output.contains("canceling"), qPrintable(run.output));
        QCOMPARE(readFile(target() + "/app.txt"), installed);
    }

    // Cancel, Esc or the close button while the first page fetches from a server that
    // never answers: the first page asks nothing, and the run ends as canceled, saying so.
    // Esc and the close button both come to the dialog's reject.
    void closedDuringFetch_data()
    {
        QTest::addColumn<QByteArray>("close");
        QTest::newRow("Cancel") << QByteArray("gui.clickButton(buttons.CancelButton);");
        QTest::newRow("close or Esc") << QByteArray("gui.reject();");
    }

    void closedDuringFetch()
    {
        QFETCH(QByteArray, close);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Closed once the fetch has begun, from inside its wait.
        QVERIFY(writeFile(m_row->filePath("walk.qs"), walk({ { "IntroductionPage",
            "installer.metaJobInfoMessage.connect(function() {\n        " + close
                + "\n    });\n    gui.clickButton(buttons.NextButton);" } })));
        Started wizard;
        QVERIFY(wizard.start(installer(), { "TargetDir=" + target(), "--script", m_row->filePath("walk.qs"),
            "--set-temp-repository", QStringLiteral("http://127.0.0.1:%1/repository").arg(silent.serverPort()) },
            environment("offscreen")));
        const Run run = wizard.finish(60000);
        QVERIFY2(run.exitCode == 3, qPrintable(QString::number(run.exitCode) + '\n' + run.output));
        QVERIFY2(run.output.trimmed().split('\n').last().contains("] Canceled by the user."), qPrintable(run.output));
        QVERIFY2(!run.output.contains("Nobody can answer"), qPrintable(run.output));
        QVERIFY(!QFileInfo::exists(target()));
    }

    // A wizard that waits for the user, for an answer or for a server ends on a
    // signal as on a Cancel answered Yes: with 3 and nothing installed.
    void signalWhileWaiting_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("signal");
        for (const char *platform : { "offscreen", "display" }) {
            QStringList moments { "target page", "after a Cancel answered No", "fetch from a silent server" };
            // Offscreen nobody is asked: the box answers at once.
            if (platform == QLatin1String("display"))
                moments << "a Cancel question open";
            for (const QString &moment : std::as_const(moments)) {
                for (const char *signal : { "SIGTERM", "SIGINT", "SIGHUP" }) {
                    QTest::addRow("%s, %s, %s", platform, qPrintable(moment), signal)
                        << QString(platform) << moment << QString(signal);
                }
            }
        }
    }

    void signalWhileWaiting()
    {
        QFETCH(QString, platform);
        QFETCH(QString, moment);
        QFETCH(QString, signal);
        if (platform == QLatin1String("display") && m_displayName.isEmpty())
            QSKIP("needs Xvfb (Debian package xvfb) for a real display");

        QStringList arguments { "TargetDir=" + target(), "--verbose" };
        QMap<QByteArray, QByteArray> pages;
        QByteArray waitFor = marker;
        // Logged as the question is asked; the signal is handled once it has been answered.
        const QByteArray asked = "cancelInstallation : Exits Question : Do you want to quit the installer application?";
        QTcpServer silent;
        if (moment == QLatin1String("target page")) {
            pages.insert("TargetDirectoryPage", here);
        } else if (moment == QLatin1String("after a Cancel answered No")) {
            pages.insert("TargetDirectoryPage", cancelAnswered("No"));
            waitFor = asked;
        } else if (moment == QLatin1String("a Cancel question open")) {
            pages.insert("TargetDirectoryPage", "gui.clickButton(buttons.CancelButton);");
            waitFor = asked;
        } else {
            // It takes the connection and never answers.
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            arguments << "--set-temp-repository"
                      << QStringLiteral("http://127.0.0.1:%1/repository").arg(silent.serverPort());
            waitFor.clear();
        }
        QVERIFY(writeFile(m_row->filePath("walk.qs"), walk(pages)));

        Started wizard;
        QVERIFY(wizard.start(installer(), arguments << "--script" << m_row->filePath("walk.qs"),
            environment(platform)));
        if (waitFor.isEmpty())
            QVERIFY2(silent.waitForNewConnection(120000), qPrintable(wizard.output()));
        else
            QVERIFY2(wizard.waitFor(waitFor), qPrintable(wizard.output()));
        QVERIFY2(wizard.signal(signalNamed(signal)), qPrintable(wizard.output()));
        // Far below the fetch's own waits: without the signal the wizard would go on.
        const Run run = wizard.finish(20000);
        QVERIFY2(run.exitCode == 3, qPrintable(QString::number(run.exitCode) + '\n' + run.output));
        QVERIFY2(run.output.contains("Interrupted, canceling."), qPrintable(run.output));
        QVERIFY2(!run.output.contains("Nobody can answer"), qPrintable(run.output));
        QVERIFY(!QFileInfo::exists(target() + "/app.txt"));
    }
};

QTEST_GUILESS_MAIN(tst_WizardExits)

#include "tst_wizardexits.moc"
