/*
 * Runs the directory functions on small trees on disk and compares the resulting tree and the
 * error text. makeTree() builds the tree from a list of strings, the function under test runs, and
 * listTree() turns the disk back into the same notation, so an expected result is a plain list.
 * Each file starts out holding its own entry text, which lets a listing show where content came
 * from. Failures that need missing permissions run in a helper process, since root is not stopped
 * by permission bits.
 */
#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "errors.h"
#include "fileutils.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessel;

namespace {

// Fixture notation, relative to the test's directory: "d/" a directory,
// "d/f" a file, "d/l -> target" a symbolic link with that target text.
// "@TMP@" stands for the test's directory.
void makeTree(const QString &root, const QStringList &entries)
{
    // Taken by value because the placeholder is replaced in the entry itself.
    for (QString entry : entries) {
        entry.replace(QLatin1String("@TMP@"), root);
        // Looked for before the trailing slash, so a link whose target ends in a slash is still
        // made as a link. For "t/rel -> ../out/keep" the arrow is at 5: the link is the first 5
        // characters and the target starts at 9, past the 4 of the arrow.
        const int arrow = entry.indexOf(QLatin1String(" -> "));
        if (arrow >= 0) {
            const QString link = root + QLatin1Char('/') + entry.left(arrow);
            QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
            // Stores the target text as it is, relative or absolute, and does not ask whether the
            // target exists, which the dangling links need.
            QVERIFY2(::symlink(QFile::encodeName(entry.mid(arrow + 4)).constData(),
                QFile::encodeName(link).constData()) == 0, qPrintable(link));
        } else if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + entry));
        } else {
            const QString path = root + QLatin1Char('/') + entry;
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
            // The content is the file's own path: s/f holds "s/f". listTree() relies on this to
            // recognise a file that came from elsewhere.
            file.write(entry.toUtf8());
        }
    }
}

// Reads the stored text of a link, which QFileInfo would give as an absolute path. readlink()
// writes no terminating zero, so the length it returns must be used; on failure the result is a
// null string.
QString linkText(const QString &path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer,
        sizeof(buffer));
    return length < 0 ? QString() : QString::fromLocal8Bit(buffer, int(length));
}

// The tree in fixture notation, never following links; file contents are
// checked too, so a file copied from a link's target shows.
QStringList listTree(const QString &root)
{
    QStringList result;
    // Hidden brings in the dot entries and System the dangling links, which would otherwise be
    // missing from the listing. As FollowSymlinks is not given, a link to a directory is listed
    // but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString entry = path.mid(root.size() + 1);
        // Must come before isDir(), which follows links and would report a link to a directory as
        // a directory.
        if (info.isSymLink()) {
            entry += QLatin1String(" -> ") + linkText(path);
        } else if (info.isDir()) {
            entry += QLatin1Char('/');
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray content = file.readAll();
                // Content is shown only where it differs from the end of the path. A file still in
                // its place reads "s/f", while its copy holding the same bytes reads "c/f (s/f)".
                if (!content.isEmpty() && !entry.endsWith(QString::fromUtf8(content)))
                    entry += QLatin1String(" (") + QString::fromUtf8(content) + QLatin1Char(')');
            }
        }
        // Absolute link targets contain the test's directory, whose name changes with each run, so
        // it is turned back into the placeholder.
        result.append(entry.replace(root, QLatin1String("@TMP@")));
    }
    result.sort();
    return result;
}

} // namespace

class tst_FileUtils : public QObject
{
    Q_OBJECT

private slots:
    // Source and target are relative to the test's directory, and the target stays empty for
    // operations that take one path. "expected" describes the whole directory afterwards,
    // including what must have survived. An empty error means that nothing may be thrown.
    void treeOperations_data()
    {
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");

        // Stands beside the tree being worked on and is what the links point to. Where a row
        // expects it back in full, an operation that followed a link would show at once.
        const QStringList outside { "out/", "out/keep" };

        QTest::newRow("remove: tree with hidden entries")
            << QStringList { "t/", "t/.h", "t/a/", "t/a/.h2", "t/a/b/", "t/a/b/f", "t/.d/" }
            << "remove" << "t" << "" << QStringList() << "";
        QTest::newRow("remove: link to a directory outside the tree")
            << outside + QStringList { "t/a/", "t/a/l -> @TMP@/out", "t/rel -> ../out/keep" }
            << "remove" << "t" << "" << outside << "";
        QTest::newRow("remove: dangling link")
            << QStringList { "t/", "t/dead -> nowhere" } << "remove" << "t" << "" << QStringList()
            << "";
        // Only the link goes; the directory it names keeps its content.
        QTest::newRow("remove: the path itself is a link")
            << outside + QStringList { "t -> @TMP@/out" } << "remove" << "t" << "" << outside
            << "";
        QTest::newRow("remove: missing directory") << QStringList() << "remove" << "none" << ""
            << QStringList() << "";
        QTest::newRow("remove threaded: link to a directory outside the tree")
            << outside + QStringList { "t/a/", "t/a/l -> @TMP@/out", "t/a/f" }
            << "remove-threaded" << "t" << "" << outside << "";

        // Hidden files and whole hidden directories are left out of the copy, and the missing
        // parent c is created on the way.
        QTest::newRow("copy: tree without hidden entries")
            << QStringList { "s/", "s/.h", "s/.hd/", "s/.hd/x", "s/f", "s/d/", "s/d/g" }
            << "copy" << "s" << "c/deep"
            << QStringList { "c/", "c/deep/", "c/deep/d/", "c/deep/d/g (s/d/g)", "c/deep/f (s/f)",
                   "s/", "s/.h", "s/.hd/", "s/.hd/x", "s/f", "s/d/", "s/d/g" }
            << "";
        // The link text is carried over unchanged, so "rel -> f" in the copy now refers to the
        // copied c/f and no longer to s/f.
        QTest::newRow("copy: links stay links")
            << outside + QStringList { "s/", "s/f", "s/out -> @TMP@/out", "s/rel -> f",
                   "s/dead -> nowhere" }
            << "copy" << "s" << "c"
            << outside + QStringList { "c/", "c/f (s/f)", "c/out -> @TMP@/out", "c/rel -> f",
                   "c/dead -> nowhere", "s/", "s/f", "s/out -> @TMP@/out", "s/rel -> f",
                   "s/dead -> nowhere" }
            << "";
        // No rollback: a was copied before b failed and stays in the target. The c/b that was
        // there keeps its own content.
        QTest::newRow("copy: existing file in the target")
            << QStringList { "s/", "s/a", "s/b", "c/", "c/b" } << "copy" << "s" << "c"
            << QStringList { "c/", "c/a (s/a)", "c/b", "s/", "s/a", "s/b" }
            << "Cannot copy file from \"@TMP@/s/b\" to \"@TMP@/c/b\": Destination file exists";
        // The target does not exist beforehand and must not afterwards either, so the check has to
        // come before any directory is created.
        QTest::newRow("copy: into its own subdirectory")
            << QStringList { "s/", "s/f" } << "copy" << "s" << "s/sub"
            << QStringList { "s/", "s/f" }
            << "Cannot copy directory \"@TMP@/s\" into itself or its subdirectory \"@TMP@/s/sub\".";

        // Files move, but the directories that held them remain in the source, even when a hidden
        // file is not what keeps them.
        QTest::newRow("move: hidden entries and directories stay")
            << QStringList { "s/", "s/.h", "s/f", "s/d/", "s/d/g", "s/d/.h2" }
            << "move" << "s" << "m"
            << QStringList { "m/", "m/d/", "m/d/g (s/d/g)", "m/f (s/f)", "s/", "s/.h", "s/d/",
                   "s/d/.h2" }
            << "";
        QTest::newRow("move: links move as links")
            << outside + QStringList { "s/", "s/out -> @TMP@/out", "s/dead -> nowhere" }
            << "move" << "s" << "m"
            << outside + QStringList { "m/", "m/out -> @TMP@/out", "m/dead -> nowhere", "s/" }
            << "";
        QTest::newRow("move: existing file in the target")
            << QStringList { "s/", "s/a", "m/", "m/a" } << "move" << "s" << "m"
            << QStringList { "m/", "m/a", "s/", "s/a" }
            << "Cannot move file from \"@TMP@/s/a\" to \"@TMP@/m/a\": Destination file exists";
        QTest::newRow("move: into its own subdirectory")
            << QStringList { "s/", "s/f", "s/sub/" } << "move" << "s" << "s/sub"
            << QStringList { "s/", "s/f", "s/sub/" }
            << "Cannot move directory \"@TMP@/s\" into itself or its subdirectory \"@TMP@/s/sub\".";
        // The link via leads to s/sub, so via/x really is s/sub/x, inside the source. The path
        // texts alone do not show this, and x does not exist yet, so its parent has to be
        // resolved. The message still names the path as it was given.
        QTest::newRow("move: into a subdirectory reached through a link")
            << QStringList { "s/", "s/f", "s/sub/", "via -> s/sub" } << "move" << "s" << "via/x"
            << QStringList { "s/", "s/f", "s/sub/", "via -> s/sub" }
            << "Cannot move directory \"@TMP@/s\" into itself or its subdirectory \"@TMP@/via/x\".";

        // Here mkdir and mkpath part ways: an existing directory is an error for the first and a
        // success for the second, which also makes missing parents.
        QTest::newRow("mkdir: existing directory") << QStringList { "d/" } << "mkdir" << "d" << ""
            << QStringList { "d/" } << "Cannot create directory \"@TMP@/d\": File exists";
        QTest::newRow("mkdir: missing parent") << QStringList() << "mkdir" << "x/y" << ""
            << QStringList() << "Cannot create directory \"@TMP@/x/y\": No such file or directory";
        QTest::newRow("mkpath: existing directory") << QStringList { "d/" } << "mkpath" << "d"
            << "" << QStringList { "d/" } << "";
        QTest::newRow("mkpath: missing parents") << QStringList() << "mkpath" << "x/y/z" << ""
            << QStringList { "x/", "x/y/", "x/y/z/" } << "";
        QTest::newRow("mkpath: through a file") << QStringList { "f" } << "mkpath" << "f/g" << ""
            << QStringList { "f" } << "Cannot create directory \"@TMP@/f/g\": Not a directory";
    }

    void treeOperations()
    {
        QFETCH(QStringList, fixture);
        QFETCH(QString, operation);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        makeTree(root, fixture);
        const QString from = root + QLatin1Char('/') + source;
        const QString to = root + QLatin1Char('/') + target;

        // Stays empty when nothing is thrown, and so matches the rows without an error.
        QString message;
        try {
            if (operation == QLatin1String("remove"))
                removeDirectory(from, false);
            else if (operation == QLatin1String("remove-threaded"))
                removeDirectoryThreaded(from, false);
            else if (operation == QLatin1String("copy"))
                copyDirectoryContents(from, to);
            else if (operation == QLatin1String("move"))
                moveDirectoryContents(from, to);
            else if (operation == QLatin1String("mkdir"))
                Tessel::mkdir(from);
            else if (operation == QLatin1String("mkpath"))
                mkpath(from);
            else
                QFAIL("unknown operation");
        } catch (const Error &e) {
            message = e.message();
        }

        QCOMPARE(message, QString(error).replace(QLatin1String("@TMP@"), root));
        // The rows are written in an order that reads well, while listTree() returns a sorted
        // list.
        expected.sort();
        QCOMPARE(listTree(root), expected);
    }

    // Qt takes an empty directory path as the current directory, so without a check of its own the
    // function would clear that. The test steps into a throwaway tree to make such a loss visible
    // and harmless.
    void removeEmptyPathLeavesWorkingDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeTree(dir.path(), { "f", "d/" });
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        removeDirectory(QString(), false);
        // Goes back before the comparison, which leaves the function on a mismatch, and before the
        // temporary directory is deleted.
        QDir::setCurrent(previous);
        QCOMPARE(listTree(dir.path()), (QStringList { "d/", "f" }));
    }

    // The arguments go to the helper program, and "output" is what it must print: OK or the
    // error's message. The remaining tree shows how far the operation got.
    void unprivilegedFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("remaining");

        // t is writable by everybody, t/locked by nobody but root.
        const QStringList locked { "t/", "t/locked/", "t/locked/f" };
        // Deleting f needs write permission on t/locked, not on f. The surviving t/z shows that
        // the removal ended there and did not go on to the other entries.
        QTest::newRow("remove stops at the first failure") << QStringList { "remove", "@TMP@/t" }
            << "ERROR: Cannot remove file \"@TMP@/t/locked/f\": Permission denied"
            << QStringList { "t/", "t/locked/", "t/locked/f", "t/z" };
        // The same failure is passed over: t/z is gone, while t/locked and t stay because they are
        // not empty.
        QTest::newRow("remove ignoring errors goes on")
            << QStringList { "remove-ignoring", "@TMP@/t" } << "OK"
            << QStringList { "t/", "t/locked/", "t/locked/f" };
        // The removal runs in another thread, but its error must come out in the caller with the
        // same text as in the direct call.
        QTest::newRow("threaded remove raises in the caller")
            << QStringList { "remove-threaded", "@TMP@/t" }
            << "ERROR: Cannot remove file \"@TMP@/t/locked/f\": Permission denied"
            << QStringList { "t/", "t/locked/", "t/locked/f", "t/z" };
        QTest::newRow("mkpath below a locked directory")
            << QStringList { "mkpath", "@TMP@/t/locked/x/y" }
            << "ERROR: Cannot create directory \"@TMP@/t/locked/x/y\": Permission denied"
            << QStringList { "t/", "t/locked/", "t/locked/f", "t/z" };
        // Longer than the 255 bytes that common Linux file systems allow for a name. The message
        // names the full path asked for, not the component at fault.
        const QString tooLong(300, QLatin1Char('n'));
        QTest::newRow("mkpath with a name too long")
            << QStringList { "mkpath", "@TMP@/t/" + tooLong + "/y" }
            << "ERROR: Cannot create directory \"@TMP@/t/" + tooLong + "/y\": File name too long"
            << QStringList { "t/", "t/locked/", "t/locked/f", "t/z" };
        // A plain file will do as the source, since the call is expected to fail at the target
        // directory.
        QTest::newRow("copy target cannot be created")
            << QStringList { "copy", "@TMP@/t/z", "@TMP@/t/locked/c" }
            << "ERROR: Cannot create directory \"@TMP@/t/locked/c\"."
            << QStringList { "t/", "t/locked/", "t/locked/f", "t/z" };
        QTest::newRow("temporary name in a locked directory")
            << QStringList { "tempname", "@TMP@/t/locked/x" }
            << "ERROR: Cannot open temporary file for template @TMP@/t/locked/x: Permission denied"
            << QStringList { "t/", "t/locked/", "t/locked/f", "t/z" };
    }

    void unprivilegedFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(QStringList, remaining);

        // The permission bits below would not hold root back, so as root the helper is started
        // through setpriv under an unprivileged id. Any other user runs it directly.
        const bool root = ::geteuid() == 0;
        QString setpriv;
        if (root) {
            setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("running as root and setpriv is missing: no unprivileged user to test with");
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tmp = dir.path();
        makeTree(tmp, { "t/", "t/locked/", "t/locked/f", "t/z" });
        // The modes are set after the tree is built, because an ordinary user could no longer
        // create t/locked/f once the write bit is gone. The top directory is opened from
        // QTemporaryDir's owner-only mode so that the other user can reach t.
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(tmp + "/t").constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(tmp + "/t/locked").constData(), 0555) == 0);
        // Declared after the temporary directory and so run before its destructor, which could not
        // empty t/locked without the write permission. A check that fails and returns early is
        // covered too.
        auto restore = qScopeGuard([&tmp] {
            ::chmod(QFile::encodeName(tmp + "/t/locked").constData(), 0755);
        });

        QStringList helperArguments;
        for (const QString &argument : qAsConst(arguments))
            helperArguments << QString(argument).replace(QLatin1String("@TMP@"), tmp);

        QProcess process;
        if (root) {
            process.start(setpriv, QStringList { "--reuid=65534", "--regid=65534",
                "--clear-groups", QStringLiteral(FILEUTILS_HELPER) } + helperArguments);
        } else {
            process.start(QStringLiteral(FILEUTILS_HELPER), helperArguments);
        }
        QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
            QString(output).replace(QLatin1String("@TMP@"), tmp));
        QCOMPARE(listTree(tmp), remaining);
    }

    void temporaryNames()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString templateName = dir.filePath(QStringLiteral("x"));

        // For a template ending in x the name looks like x.tmp.aB3dE.1. The template is escaped
        // because a path may hold characters with a meaning in the pattern.
        const QString name = generateTemporaryFileName(templateName);
        QVERIFY2(QRegularExpression(QStringLiteral("^%1\\.tmp\\.[a-zA-Z0-9]{5}\\.1$")
            .arg(QRegularExpression::escape(templateName))).match(name).hasMatch(),
            qPrintable(name));
        // Only a name is handed out; no file of that name may be left behind.
        QVERIFY(!QFileInfo::exists(name));

        const QString plain = generateTemporaryFileName();
        QVERIFY(!plain.isEmpty());
        QVERIFY(!QFileInfo::exists(plain));

        // Here the directory really is created and belongs to the caller, hence the cleanup.
        // rmdir() is enough as nothing is put into it.
        const QDir created = generateTemporaryDirectory(QStringLiteral("orvo-fileutils-"));
        auto cleanup = qScopeGuard([&created] { QDir().rmdir(created.path()); });
        QVERIFY2(created.exists(), qPrintable(created.path()));
        QCOMPARE(QFileInfo(created.path()).absolutePath(), QDir::tempPath());
        QVERIFY(created.dirName().startsWith(QLatin1String("orvo-fileutils-")));
        // Qt keeps separate bits for the file's owner (0x7000) and the current user (0x0700). The
        // mask drops the owner's, and what remains must be full access for the user and none for
        // group and others.
        QCOMPARE(QFileInfo(created.path()).permissions() & 0x0777, QFile::Permissions(0x0700));
    }

    // The answer is 19 bytes whether asked through the link or directly: makeTree() filled the
    // file with its own name.
    void fileSizeOfLink()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        makeTree(dir.path(), { "target-with-content", "l -> target-with-content" });
        QCOMPARE(fileSize(QFileInfo(dir.filePath("l"))), qint64(strlen("target-with-content")));
        QCOMPARE(fileSize(QFileInfo(dir.filePath("target-with-content"))),
            qint64(strlen("target-with-content")));
    }

    void tempPathDeleter()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        makeTree(root, { "out/", "out/keep", "d/", "d/f", "d/l -> @TMP@/out", "file", "other" });
        {
            // The deletion happens when this scope ends, so the listing has to come after it. The
            // directory is removed with its content, and its link to out is removed without
            // touching out/keep.
            TempPathDeleter deleter(QStringList { root + "/d", root + "/file" });
            // Lies inside d, which is also on the list, so one of the two removals can find its
            // path already gone; that must do no harm.
            deleter.add(root + "/d/f");
            QCOMPARE(deleter.paths().size(), 3);
            // This path was never added, so the call must leave the file alone: "other" is still
            // in the final listing.
            deleter.releaseAndDelete(root + "/other");
        }
        QCOMPARE(listTree(root), (QStringList { "other", "out/", "out/keep" }));
    }
};

QTEST_GUILESS_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
