/*
 * Checks which target directories PackageManagerCore accepts, through targetDirWarning(), which
 * judges a path and returns a text, and installationAllowedToDirectory(), which also looks at what
 * is already there and may show message boxes. Most cases are data-driven: a _data() function
 * describes the path, configuration or directory content in a small notation, and the test of the
 * same name builds it in a temporary directory and compares the warning or the boxes. The boxes
 * are read back from the log, so a LogRecorder has to exist before the call under test. Cases
 * about foreign ownership need administrator rights to build their folders.
 */
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "settings.h"

#include "logrecorder.h"
#include "ownedentries.h"
#include "shownboxes.h"
#include "unprivilegedrun.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <unistd.h>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;

namespace {

// Creates a non-empty file. A failed QVERIFY2 records the failure but returns only from this
// helper, so the calling test goes on with its next line.
void writeFile(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("x");
}

// The identifiers of the boxes the handler was asked to show.
QStringList boxes(const QStringList &lines)
{
    return shownBoxes(lines, { "TargetDirectoryInUse", "OverwriteTargetDirectory",
        "WrongTargetDirectory" });
}

// Gives the core settings read from a real configuration file written into dir, which is also
// passed as the prefix. The elements are pasted into the XML as they are, so they must be well
// formed, for example <AllowSpaceInPath>false</AllowSpaceInPath>.
void useConfig(PackageManagerCore &core, const QString &dir, const QByteArray &elements)
{
    const QString path = dir + "/config.xml";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><Installer><Name>App</Name><Version>1.0</Version>"
        + elements + "</Installer>");
    // The settings are read through the path, not through this object, so the buffered text has to
    // reach the disk first.
    file.close();
    core.settings() = Tessel::Settings::fromFileAndPrefix(path, dir);
}

} // namespace

class tst_TargetDirectory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Nothing here may wait for a person at the console.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void warning_data()
    {
        QTest::addColumn<QString>("path"); // "~" stands for the temporary directory
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected"); // a part of the warning; empty: none

        const QString nonAscii = "contains non ASCII characters";
        const QString forbidden = "must not contain \"%1\"";
        QTest::newRow("empty") << "" << QByteArray() << "cannot be empty";
        // Two rules are broken here, and the expected text fixes their order: being relative is
        // reported before the forbidden character.
        QTest::newRow("relative with forbidden characters") << "app/x|y" << QByteArray()
                                                             << "cannot be relative";
        // Again two rules at once: the accented letter and the "|" are both refused, and the
        // message about the letter has to win.
        QTest::newRow("accented letter before forbidden one") << "~/caf\u00e9|x" << QByteArray()
                                                               << nonAscii;
        QTest::newRow("accented letter allowed") << "~/caf\u00e9"
            << QByteArray("<AllowNonAsciiCharacters>true</AllowNonAsciiCharacters>") << "";
        QTest::newRow("space allowed by default") << "~/my app" << QByteArray() << "";
        QTest::newRow("space forbidden") << "~/my app"
            << QByteArray("<AllowSpaceInPath>false</AllowSpaceInPath>") << forbidden.arg(" ");
        // In "a:b c" the colon stands before the space and both are forbidden under this
        // configuration. The message has to name the colon, the first one met in the path.
        QTest::newRow("first of space and colon") << "~/a:b c"
            << QByteArray("<AllowSpaceInPath>false</AllowSpaceInPath>") << forbidden.arg(":");
        QTest::newRow("backslash") << "~/a\\b" << QByteArray() << forbidden.arg("\\");
        QTest::newRow("at sign") << "~/a@b" << QByteArray() << forbidden.arg("@");
        QTest::newRow("root") << "/" << QByteArray() << "installing in / is forbidden";
        // Uses the real home directory of the user running the test. The path has no "~", so
        // warning() passes it on unchanged.
        QTest::newRow("home") << QDir::homePath() << QByteArray()
                              << QString("installing in %1 is forbidden").arg(QDir::homePath());
        QTest::newRow("plain") << "~/app" << QByteArray() << "";
    }

    // Runs one row: builds the path, asks for the warning and compares only a part of it, so the
    // rest of the wording may change freely.
    void warning()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        if (!config.isEmpty())
            useConfig(core, dir.path(), config);
        // Replaces just the leading character, so "~/app" becomes the temporary directory plus
        // "/app". Rows such as "", "/" and "app/x|y" go to the core as written.
        if (path.startsWith('~'))
            path.replace(0, 1, dir.path());

        const QString warning = core.targetDirWarning(path);
        // The empty case needs its own branch, because contains() with an empty string is true for
        // every warning and would let any row pass.
        if (expected.isEmpty())
            QVERIFY2(warning.isEmpty(), qPrintable(warning));
        else
            QVERIFY2(warning.contains(expected), qPrintable(warning));
    }

    // A link to the home directory counts as the home directory. The link lies in the temporary
    // directory, so comparing path texts would not find the match; the message names the resolved
    // path instead of the link.
    void homeThroughLink()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("home");
        QVERIFY(QFile::link(QDir::homePath(), link));
        PackageManagerCore core;
        const QString warning = core.targetDirWarning(link);
        QVERIFY2(warning.contains(QString("installing in %1 is forbidden")
                                      .arg(QDir(QDir::homePath()).canonicalPath())),
            qPrintable(warning));

        // A home directory that does not exist under its given name is not refused.
        QVERIFY(core.targetDirWarning(QDir::homePath() + "-missing").isEmpty());
    }

    // With administrator rights, a target that another user could change is refused by
    // every check, naming the folder that allows it and its owner.
    void othersCouldChange_data()
    {
        QTest::addColumn<QString>("entries"); // made below the base, see OwnedEntries::make()
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("folder"); // the folder named; empty: accepted
        QTest::addColumn<QString>("owner");

        // Entries are separated by spaces, hence the trailing one: the rows append more entries to
        // it. Mode 1777 is writable for all with the sticky bit set, so users can add entries but
        // cannot rename or remove those of others.
        const QString shared = "shared=1777 ";
        QTest::newRow("another user's empty folder") << shared + "shared/app=0777@nobody"
            << "shared/app" << "shared/app" << "nobody";
        // The target itself does not exist yet. The check has to climb to the nearest folder that
        // another user controls, here shared/bob, and name that one.
        QTest::newRow("another user's folder above") << shared + "shared/bob=0755@nobody"
            << "shared/bob/app" << "shared/bob" << "nobody";
        // Root owns this folder, but mode 0777 without the sticky bit lets anyone replace what is
        // below it. Two missing levels, deep and app, lie between it and the target.
        QTest::newRow("root's folder open to all above") << "open=0777" << "open/deep/app"
            << "open" << "root";
        // The link belongs to root, its destination does not. The folder named is the destination
        // shared/app, not the link through which the target was given.
        QTest::newRow("through a link to another user's folder")
            << shared + "shared/app=0755@nobody link->shared/app" << "link/sub" << "shared/app"
            << "nobody";
        // The reverse of the row before: the destination belongs to root, but the owner of the
        // link could point it elsewhere. So the link's own path is named.
        QTest::newRow("another user's link in a sticky folder")
            << shared + "mine=0755 shared/link->mine@nobody" << "shared/link" << "shared/link"
            << "nobody";
        QTest::newRow("root's own folder") << "mine=0755" << "mine" << "" << "";
        // Accepted although all users may write to the parent: the sticky bit keeps them from
        // swapping the new folder once root has made it.
        QTest::newRow("root's new folder in a sticky one") << shared << "shared/app" << "" << "";
        QTest::newRow("root's link to root's folder") << "mine=0755 link->mine" << "link" << ""
                                                      << "";
        QTest::newRow("root's folder with a sticky one open to all") << "mine=1777" << "mine"
                                                                       << "" << "";
    }

    // Builds the entries, compares the warning with the folder and owner of the row, and for an
    // existing target goes on to check that installationAllowedToDirectory() refuses it as well.
    void othersCouldChange()
    {
        QFETCH(QString, entries);
        QFETCH(QString, target);
        QFETCH(QString, folder);
        QFETCH(QString, owner);
        // Only root can create entries that belong to other users, and the rule under test is the
        // one for runs with such rights.
        if (geteuid() != 0)
            QSKIP("the case needs administrator rights");

        QTemporaryDir dir;
        QVERIFY(OwnedEntries::makeSharedBase(dir));
        QVERIFY2(OwnedEntries::make(dir.path(), entries), qPrintable(entries));
        const QString path = dir.filePath(target);
        PackageManagerCore core;
        const QString warning = core.targetDirWarning(path);
        // Rows without a folder expect acceptance and end here; the steps below are about refused
        // targets.
        if (folder.isEmpty()) {
            QVERIFY2(warning.isEmpty(), qPrintable(warning));
            return;
        }
        // Both the folder and the owner are part of the comparison, so naming the right folder
        // with the wrong owner fails too.
        const QString expected = QString("The folder %1, owned by %2, can be changed by other "
            "users.").arg(dir.filePath(folder), owner);
        QVERIFY2(warning.startsWith(expected), qPrintable(warning));

        // A directory with entries is refused before any question about them.
        if (!QFileInfo(path).isDir())
            return;
        // Rows whose target is still missing, such as shared/bob/app, have returned above. The
        // file makes the directory non-empty, which would normally bring up the overwrite
        // question.
        writeFile(path + "/data.txt");
        core.setMessageBoxAutomaticAnswer("UntrustedTargetDirectory", QMessageBox::Ok);
        // Yes would let the installation go on if this question were reached, so a refusal can
        // only come from the ownership check.
        core.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox::Yes);
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(!core.installationAllowedToDirectory(path));
        // Exactly one box is expected: the refusal was shown and the overwrite question never
        // followed.
        QCOMPARE(shownBoxes(log.lines(), { "UntrustedTargetDirectory", "OverwriteTargetDirectory" }),
            QStringList { "UntrustedTargetDirectory" });
    }

    // A user's own run is judged only where the helper would write for it: what the user
    // can write itself stays as it was.
    void othersCouldChangeForUserRun()
    {
        // The part with administrator rights only prepares the folders and hands their base path
        // to the unprivileged run through the environment. The temporary directory lives until
        // this block ends, so the base exists while that run uses it.
        if (geteuid() == 0) {
            QTemporaryDir dir;
            QVERIFY(OwnedEntries::makeSharedBase(dir));
            QVERIFY(OwnedEntries::make(dir.path(), "shared=1777 shared/mine=0755@nobody system=0755 "
                                            "shared/open=0777@65533 shared/other=0755@65533"));
            qputenv("ORVO_TEST_BASE", QFile::encodeName(dir.path()));
            RUN_UNPRIVILEGED("othersCouldChangeForUserRun");
        }
        const QString base = qEnvironmentVariable("ORVO_TEST_BASE");
        QVERIFY(!base.isEmpty());
        PackageManagerCore core;
        // Accepted are the user's own folder, a foreign one with mode 0777 that the user can write
        // to anyway, and a folder of root.
        QVERIFY(core.targetDirWarning(base + "/shared/mine/app").isEmpty());
        QVERIFY(core.targetDirWarning(base + "/shared/open/app").isEmpty());
        QVERIFY(core.targetDirWarning(base + "/system/app").isEmpty());
        // Mode 0755 with the owner 65533 keeps the user from writing there, so the foreign owner
        // matters. The owner is expected as a number in the message.
        const QString warning = core.targetDirWarning(base + "/shared/other/app");
        QVERIFY2(warning.startsWith(QString("The folder %1/shared/other, owned by 65533, can be "
            "changed by other users.").arg(base)), qPrintable(warning));
    }

    void allowed_data()
    {
        // "-" leaves the target missing, an empty layout makes an empty directory, "=file" and
        // "=link" put a file or a dangling link in its place. In a list, a trailing "/" means a
        // directory and "@" a dangling link.
        QTest::addColumn<QString>("layout"); // entries below the target, ';'-separated
        QTest::addColumn<int>("answer"); // automatic answer of the overwrite question
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QStringList>("shown");

        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        QTest::newRow("missing") << "-" << yes << true << QStringList();
        QTest::newRow("empty directory") << "" << yes << true << QStringList();
        // Hidden entries do not count, whatever the answer would be.
        QTest::newRow("only hidden entries is empty") << ".git/;.hidden;.link@" << no << true
            << QStringList();
        QTest::newRow("hidden and plain entries, no") << ".hidden;data.txt" << no << false
            << QStringList { "OverwriteTargetDirectory" };
        QTest::newRow("non-empty, no") << "data.txt" << no << false
            << QStringList { "OverwriteTargetDirectory" };
        QTest::newRow("holds an installation, even with yes") << "maintenancetool" << yes << false
            << QStringList { "TargetDirectoryInUse" };
        // The link points to nothing, so a test that follows links would report no tool. The entry
        // itself has to count.
        QTest::newRow("dangling tool link is an installation too") << "maintenancetool@" << yes
            << false << QStringList { "TargetDirectoryInUse" };
        QTest::newRow("file, even with yes") << "=file" << yes << false
            << QStringList { "WrongTargetDirectory" };
        QTest::newRow("dangling link") << "=link" << yes << false
            << QStringList { "WrongTargetDirectory" };
    }

    void allowed()
    {
        QFETCH(QString, layout);
        QFETCH(int, answer);
        QFETCH(bool, allowed);
        QFETCH(QStringList, shown);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("target");
        if (layout == "=file") {
            writeFile(target);
        } else if (layout == "=link") {
            QVERIFY(QFile::link(dir.filePath("nowhere"), target));
        } else if (layout != "-") {
            QVERIFY(QDir().mkpath(target));
            // Skipping empty parts makes the layout "" an existing directory without entries. The
            // layout ".git/;.hidden;.link@" gives a directory, a file and a dangling link, all
            // hidden.
            for (const QString &entry : layout.split(';', Qt::SkipEmptyParts)) {
                if (entry.endsWith('/'))
                    QVERIFY(QDir(target).mkpath(entry));
                else if (entry.endsWith('@'))
                    QVERIFY(QFile::link(dir.filePath("nowhere"), target + '/' + entry.chopped(1)));
                else
                    writeFile(target + '/' + entry);
            }
        }

        PackageManagerCore core;
        // Answers given in advance decide only the question; refusals stay refusals.
        core.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", answer);
        core.setMessageBoxAutomaticAnswer("TargetDirectoryInUse", QMessageBox::Ok);
        core.setMessageBoxAutomaticAnswer("WrongTargetDirectory", QMessageBox::Ok);
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QCOMPARE(core.installationAllowedToDirectory(target), allowed);
        QCOMPARE(boxes(log.lines()), shown);
        // The check neither creates nor removes the target: a missing one stays missing. The link
        // row is exempt because exists() follows the link and reports false for a dangling one.
        QVERIFY(QFileInfo::exists(target) == (layout != "-") || layout == "=link");
    }

    // Accepting all boxes must not turn the refusal of a directory with an installation into a
    // permission.
    void refusedWithAcceptAll()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath("maintenancetool"));
        PackageManagerCore core;
        core.autoAcceptMessageBoxes();
        const bool allowed = core.installationAllowedToDirectory(dir.path());
        // Switched back before the result is checked, because a failing QVERIFY returns at once
        // and would skip this line.
        core.autoRejectMessageBoxes();
        QVERIFY(!allowed);
    }
};

QTEST_GUILESS_MAIN(tst_TargetDirectory)

#include "tst_targetdirectory.moc"
