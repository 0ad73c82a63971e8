/*
 * Drives real installer and maintenance tool processes through installs, updates, removals,
 * failing installs and purges, and compares what is left on disk with a one-line picture of it. A
 * table of step kinds is written out as packages in three repositories that differ in the version
 * of package A, and a link named "repo" decides which of them the programs see. The repositories
 * and the installer are built once for all rows, while each row gets a fresh folder holding its
 * own home and target. Within a row the order of runs matters, because each one starts from the
 * state the run before it left.
 */
#include "archivetestutils.h"
#include "killedrun.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// The steps of one kind: the packages "<kind>a" (at 1.0 and 2.0), "<kind>b" and
// "<kind>c" (whose install fails after its steps) write the same entries below
// the user's folder "shared"; %V stands for the package's version.
struct Kind
{
    // Also the prefix of the package names, so "copy" gives "copya", "copyb" and "copyc", and the
    // key by which the test picks the file to edit and the folder to look at.
    const char *name;
    // Only A is built at several versions, so only its steps carry %V. Where they write text, the
    // snapshot can then tell an old step's result from a new one's.
    QByteArray a;
    QByteArray b;
    // Holds just the steps on the shared entry. makeRepository() appends the failing command, so
    // these have already run when the install breaks and have to be rolled back.
    QByteArray c;
    // A file of each package's data beside its own, %P standing for its letter.
    const char *data = nullptr;
    // The name of a licence file each package carries.
    const char *license = nullptr;
};

// Arguments go between the quotes as they are, so the caller escapes for the script too: "B\\n" in
// C++ reaches the script as B, backslash, n, and the script engine turns that into a line break. A
// bare quote or a real line break in an argument would break the script.
QByteArray op(const QByteArray &name, const QByteArrayList &arguments)
{
    QByteArray line = "    component.addOperation(\"" + name + "\"";
    for (const QByteArray &argument : arguments)
        line += ", \"" + argument + "\"";
    return line + ");\n";
}

// The Move kinds take a separate mv file as their source, because the step uses it up and
// compareListWithDisk() still expects the package's own text file in the target. "extract" and
// "license" have no steps: their packages collide through a data or licence file of the same name.
// A new kind needs a row in twoPackagesOnOneEntry_data() as well, or its packages are built but
// never installed.
const QList<Kind> &kinds()
{
    static const QList<Kind> list {
        { "append", op("AppendFile", { "@HomeDir@/shared/user.conf", "A %V\\n" }),
            op("AppendFile", { "@HomeDir@/shared/user.conf", "B\\n" }),
            op("AppendFile", { "@HomeDir@/shared/user.conf", "C\\n" }) },
        { "prepend", op("PrependFile", { "@HomeDir@/shared/user.conf", "A %V\\n" }),
            op("PrependFile", { "@HomeDir@/shared/user.conf", "B\\n" }),
            op("PrependFile", { "@HomeDir@/shared/user.conf", "C\\n" }) },
        { "settings",
            op("Settings", { "path=@HomeDir@/shared/user.ini", "method=set", "key=k", "value=A%V" }),
            op("Settings", { "path=@HomeDir@/shared/user.ini", "method=set", "key=k", "value=B" }),
            op("Settings", { "path=@HomeDir@/shared/user.ini", "method=set", "key=k", "value=C" }) },
        { "folders", op("Mkdir", { "@HomeDir@/shared/d/sa" }), op("Mkdir", { "@HomeDir@/shared/d/sb" }),
            op("Mkdir", { "@HomeDir@/shared/d/sc" }) },
        { "kept", op("Mkdir", { "@HomeDir@/shared/p/other" })
                + op("Mkdir", { "@HomeDir@/shared/p/keep", "UNDOOPERATION", "" }),
            op("Mkdir", { "@HomeDir@/shared/p/b" }), op("Mkdir", { "@HomeDir@/shared/p/c" }) },
        { "copy", op("Copy", { "@TargetDir@/copya.txt", "@HomeDir@/shared/file.txt" }),
            op("Copy", { "@TargetDir@/copyb.txt", "@HomeDir@/shared/file.txt" }),
            op("Copy", { "@TargetDir@/copyc.txt", "@HomeDir@/shared/file.txt" }) },
        { "link", op("CreateLink", { "@HomeDir@/shared/link", "@TargetDir@/linka.txt" }),
            op("CreateLink", { "@HomeDir@/shared/link", "@TargetDir@/linkb.txt" }),
            op("CreateLink", { "@HomeDir@/shared/link", "@TargetDir@/linkc.txt" }) },
        { "copydir", op("CopyDirectory", { "@TargetDir@/srca/", "@HomeDir@/shared/", "forceOverwrite" }),
            op("CopyDirectory", { "@TargetDir@/srcb/", "@HomeDir@/shared/", "forceOverwrite" }),
            op("CopyDirectory", { "@TargetDir@/srcc/", "@HomeDir@/shared/", "forceOverwrite" }),
            "src%P/f.txt" },
        // The packages' data hold one file: extracted into the target, not the user's folder.
        { "extract", QByteArray(), QByteArray(), QByteArray(), "shared/both.txt" },
        { "move", op("Move", { "@TargetDir@/mva.txt", "@HomeDir@/shared/file.txt" }),
            op("Move", { "@TargetDir@/mvb.txt", "@HomeDir@/shared/file.txt" }),
            op("Move", { "@TargetDir@/mvc.txt", "@HomeDir@/shared/file.txt" }), "mv%P.txt" },
        { "simplemove", op("SimpleMoveFile", { "@TargetDir@/mva.txt", "@HomeDir@/shared/file.txt" }),
            op("SimpleMoveFile", { "@TargetDir@/mvb.txt", "@HomeDir@/shared/file.txt" }),
            op("SimpleMoveFile", { "@TargetDir@/mvc.txt", "@HomeDir@/shared/file.txt" }), "mv%P.txt" },
        { "desktop", op("CreateDesktopEntry", { "@HomeDir@/shared/e.desktop", "Name=A%V" }),
            op("CreateDesktopEntry", { "@HomeDir@/shared/e.desktop", "Name=B" }),
            op("CreateDesktopEntry", { "@HomeDir@/shared/e.desktop", "Name=C" }) },
        { "license", QByteArray(), QByteArray(), QByteArray(), nullptr, "license.txt" },
        { "global", op("GlobalConfig", { "@HomeDir@/shared/global.ini", "k", "A%V" }),
            op("GlobalConfig", { "@HomeDir@/shared/global.ini", "k", "B" }),
            op("GlobalConfig", { "@HomeDir@/shared/global.ini", "k", "C" }) },
    };
    return list;
}

// The user's folder as one line: files with their content, folders with a
// slash, links with their target.
QString snapshot(const QString &root)
{
    // An empty or absent folder gives an empty string, which is how the rows write "nothing left".
    // Two folders and a file would read "d/ d/sa/ user.conf=B|", line breaks being shown as bars.
    QStringList entries;
    // Hidden and system entries are asked for so that a leftover copy or a dangling link shows up
    // instead of passing unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(root).relativeFilePath(info.filePath());
        // Links are tested first, since isDir() and reading the content would both follow the link
        // and describe its target instead.
        if (info.isSymLink())
            entries.append(name + "->" + QFileInfo(info.symLinkTarget()).fileName());
        else if (info.isDir())
            entries.append(name + '/');
        else
            entries.append(name + '=' + QString::fromUtf8(readFile(info.filePath())).replace('\n', '|'));
    }
    // The iterator gives no fixed order; sorting makes two pictures of the same folder equal as
    // strings.
    entries.sort();
    return entries.join(' ');
}

} // namespace

// Steps of several packages on one entry of the user's: each undo takes back
// only what its own step wrote, whatever runs, and what `list` names is on disk.
class tst_SharedEntries : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced by init() before each row, which deletes the previous row's folder together with
    // its home and target. The paths below that go through it are valid only from then on.
    std::unique_ptr<QTemporaryDir> m_row;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_row->filePath("target"); }
    // The packages write to @HomeDir@/shared, so the environment from run() has to make "home" in
    // the row's folder the home folder; otherwise the snapshots would look at a place no step
    // writes to.
    QString shared() const { return m_row->filePath("home/shared"); }
    // The name comes from MaintenanceToolName in the configuration written by initTestCase(); the
    // two have to change together.
    QString tool() const { return target() + "/SharedMaintenance.app/Contents/MacOS/SharedMaintenance"; }
    QString installer() const { return path("Online.app/Contents/MacOS/Online"); }

    // Runs a program without questions, with the row's folder as its surroundings. The home folder
    // is shared by all runs of a row, which lets two installations meet on one desktop entry.
    Run run(const QString &program, const QStringList &arguments) const
    {
        QProcessEnvironment environment = environmentWithin(m_row->path());
        // Without this variable the user's data folder is the default .local/share below the home
        // folder, the place where the "menu" package writes its entry.
        environment.remove("XDG_DATA_HOME");
        return runProgram(program, arguments
                + QStringList { "--accept-licenses", "--confirm-command", "--default-answer" },
            environment);
    }

    // Writes one package's sources. The last letter of the name tells the packages apart: "copya"
    // at version 2 holds "A2" in its files, and "menu" at version 1 holds "U1". Returns false as
    // soon as a file cannot be written.
    static bool makePackage(const QString &packages, const QString &name, int version,
        const QByteArray &operations, const char *data = nullptr, const char *license = nullptr)
    {
        const QString root = packages + '/' + name;
        QByteArray steps = operations;
        // Steps get the bare number, so "A %V" becomes "A 2", while package.xml gives the version
        // as "2.0".
        steps.replace("%V", QByteArray::number(version));
        const QByteArray content = name.right(1).toUpper().toUtf8() + QByteArray::number(version) + "\n";
        // With %P the path differs by package, "mv%P.txt" becoming "mva.txt" for "movea". Without
        // it, as in "shared/both.txt", A, B and C all extract to the same path, which is the
        // collision wanted there.
        if (data && !writeFile(root + "/data/" + QString::fromLatin1(data).replace("%P", name.right(1)),
                content)) {
            return false;
        }
        const QByteArray licenses = license ? "<Licenses><License name=\"Terms\" file=\""
                + QByteArray(license) + "\"/></Licenses>" : QByteArray();
        // The licence text is the same letter and version, so the file in the target's Licenses
        // folder shows whose copy is in place.
        if (license && !writeFile(root + "/meta/" + license, content))
            return false;
        // The script calls component.createOperations() before adding the kind's steps, because
        // steps such as Copy and Move read files from the target that the package's own data has
        // to put there first.
        return writeFile(root + "/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package><DisplayName>"
                   + name.toUtf8() + "</DisplayName><Version>" + QByteArray::number(version)
                   + ".0</Version><ReleaseDate>2024-05-01</ReleaseDate>" + licenses
                   + "<Script>installscript.qs</Script></Package>\n")
            && writeFile(root + "/meta/installscript.qs", "function Component() {}\n"
                   "Component.prototype.createOperations = function() {\n"
                   "    component.createOperations();\n" + steps + "}\n")
            && writeFile(root + "/data/" + name + ".txt",
                name.right(1).toUpper().toUtf8() + QByteArray::number(version) + "\n");
    }

    // Repositories 1, 2 and 3 differ only in A: 1.0, 2.0, and a 3.0 that fails. B, C and "menu"
    // stay at 1.0 in each, so switching the repository offers an update for A alone, and C can be
    // installed and fail whichever one is in use.
    bool makeRepository(int version)
    {
        const QString packages = path("packages" + QString::number(version));
        for (const Kind &kind : kinds()) {
            const QString name = QString::fromLatin1(kind.name);
            // Version 3 fails after its steps: its update is rolled back.
            const QByteArray fails = version == 3 ? op("Execute", { "/bin/false" }) : QByteArray();
            if (!makePackage(packages, name + 'a', version, kind.a + fails, kind.data, kind.license)
                || !makePackage(packages, name + 'b', 1, kind.b, kind.data, kind.license)
                || !makePackage(packages, name + 'c', 1,
                    kind.c + op("Execute", { "/bin/false" }), kind.data, kind.license)) {
                return false;
            }
        }
        // One desktop entry that every installation of the product writes (by its
        // path: a bare name would go to the system's folder for a run as root).
        if (!makePackage(packages, "menu", 1, op("CreateDesktopEntry",
                { "@HomeDir@/.local/share/applications/orvo-shared-entry.desktop",
                    "Type=Application\\nName=Shared\\nExec=@TargetDir@/run" })))
            return false;
        return ArchiveTest::run(OnlineRepository::program("repositorygen"),
            { "-p", packages, path("repo" + QString::number(version)) }, m_dir.path());
    }

    // The installer is packed with the address of the link, so pointing the link elsewhere changes
    // what an already installed tool is offered, with nothing rebuilt.
    void useRepository(int version)
    {
        // Removes the link and not the repository behind it. The result is ignored because there
        // is no link yet on the first call; if an old one stayed, making the new link would fail
        // the check below.
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path("repo" + QString::number(version)), path("repo")));
    }

    // The tool lists what the disk holds: each listed package's file at its version.
    void compareListWithDisk(const QString &tool, const QString &target,
        const QMap<QString, QString> &expected, const QStringList &names) const
    {
        // The names not in "expected" matter as much as those in it: C is passed after its failed
        // install so that a file its rollback left would be found.
        const Run list = run(tool, { "list" });
        QVERIFY2(list.exitCode == 0, qPrintable(list.output.right(3000)));
        QCOMPARE(listedVersions(list.output), expected);
        for (const QString &name : names) {
            const QString file = target + '/' + name + ".txt";
            if (expected.contains(name)) {
                // Rebuilds what makePackage() wrote from the listed version: "copya" at "2.0" has
                // to hold "A2". Only the first character of the version is used, so versions need
                // a single digit before the dot.
                QCOMPARE(readFile(file), name.right(1).toUpper().toLatin1()
                        + expected.value(name).left(1).toLatin1() + '\n');
            } else {
                QVERIFY2(!QFileInfo::exists(file), qPrintable(file + " is left"));
            }
        }
    }

private slots:
    // The order counts: packforge reads the packages and the configuration, so both have to exist
    // before it runs.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makeRepository(1));
        QVERIFY(makeRepository(2));
        QVERIFY(makeRepository(3));
        useRepository(1);
        // The address names the link, not one of the numbered repositories, or useRepository()
        // would have no effect. RemoveTargetDir is what the purge's final check on the target
        // relies on.
        QVERIFY(writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Shared</Name>"
            "<Version>1.0</Version><MaintenanceToolName>SharedMaintenance</MaintenanceToolName>"
            "<RemoveTargetDir>true</RemoveTargetDir><RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n"));
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("packages1"), "--online-only", path("Online") }, m_dir.path()));
    }

    void init()
    {
        // The folder lies inside m_dir, so rows that stop early are cleaned up with the rest.
        m_row = std::make_unique<QTemporaryDir>(path("row-XXXXXX"));
        QVERIFY(m_row->isValid());
        QVERIFY(makeFoldersWithin(m_row->path()));
        QVERIFY(QDir().mkpath(shared()));
        // An earlier row leaves the link at repository 2 or 3; the first install of a row has to
        // get A at 1.0.
        useRepository(1);
    }

    // What the user had and did by hand after both installs; then the user's
    // folder after each run: update of A, removal of A (or of B), a failed
    // install of C (its steps on the same entry rolled back), purge.
    void twoPackagesOnOneEntry_data()
    {
        // "expected" holds four snapshots, in order: after the update, after the removal, after
        // C's failed install, and after the purge. The third equals the second in each row, as a
        // rolled back install leaves no trace. An empty first one skips the update, and an empty
        // "removed" means that A goes first.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("edit");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("removed");
        // Whether a failed update of A first leaves the folder as it was.
        QTest::addColumn<bool>("failedUpdate");

        // Before the update the file reads "user original|A 1|B|mine|". The update takes out the
        // line "A 1" from the middle and appends "A 2" at the end, behind the user's own line; the
        // purge then takes out B and leaves both of the user's lines.
        QTest::newRow("AppendFile") << "append" << QByteArray("user original\n")
            << QByteArray("mine\n")
            << QStringList { "user.conf=user original|B|mine|A 2|", "user.conf=user original|B|mine|",
                   "user.conf=user original|B|mine|", "user.conf=user original|mine|" } << QString() << false;
        QTest::newRow("PrependFile") << "prepend" << QByteArray("user original\n")
            << QByteArray("mine\n")
            << QStringList { "user.conf=A 2|mine|B|user original|", "user.conf=mine|B|user original|",
                   "user.conf=mine|B|user original|", "user.conf=mine|user original|" } << QString() << false;
        // A's update does not show, since B wrote the key last and is still installed.
        QTest::newRow("Settings set") << "settings" << QByteArray()
            << QByteArray("own=1\n")
            << QStringList { "user.ini=[General]|k=B|own=1|", "user.ini=[General]|k=B|own=1|",
                   "user.ini=[General]|k=B|own=1|", "user.ini=[General]|own=1|" } << QString() << true;
        // Here B goes first, and the key falls back to A2, the value of the updated A, and not to
        // the A1 that B found when it was installed. A's update therefore has to be remembered
        // while it is hidden behind B's value.
        QTest::newRow("Settings set, B removed") << "settings" << QByteArray()
            << QByteArray("own=1\n")
            << QStringList { "user.ini=[General]|k=B|own=1|", "user.ini=[General]|k=A2|own=1|",
                   "user.ini=[General]|k=A2|own=1|", "user.ini=[General]|own=1|" } << "b" << true;
        QTest::newRow("GlobalConfig") << "global" << QByteArray() << QByteArray("own=1\n")
            << QStringList { "global.ini=[General]|k=B|own=1|", "global.ini=[General]|k=B|own=1|",
                   "global.ini=[General]|k=B|own=1|", "global.ini=[General]|own=1|" } << QString() << true;
        QTest::newRow("GlobalConfig, B removed") << "global" << QByteArray() << QByteArray("own=1\n")
            << QStringList { "global.ini=[General]|k=B|own=1|", "global.ini=[General]|k=A2|own=1|",
                   "global.ini=[General]|k=A2|own=1|", "global.ini=[General]|own=1|" } << "b" << true;
        // The folder "d" was made by the steps, yet it outlives the purge because the user's own
        // folder is in it, empty though that is.
        QTest::newRow("Mkdir") << "folders" << QByteArray() << QByteArray("d/mine/empty/")
            << QStringList { "d/ d/mine/ d/mine/empty/ d/sa/ d/sb/", "d/ d/mine/ d/mine/empty/ d/sb/",
                   "d/ d/mine/ d/mine/empty/ d/sb/", "d/ d/mine/ d/mine/empty/" } << QString() << false;
        // The empty UNDOOPERATION keeps "p/keep" when A is removed, while "p/other", made by the
        // same package, goes.
        QTest::newRow("Mkdir kept by UNDOOPERATION") << "kept" << QByteArray() << QByteArray()
            << QStringList { "p/ p/b/ p/keep/ p/other/", "p/ p/b/ p/keep/", "p/ p/b/ p/keep/",
                   "p/ p/keep/" } << QString() << false;
        // A file: B's stays B's while B is installed, A's new one comes when B goes.
        const QList<std::pair<const char *, QString>> files {
            { "Copy", "copy" }, { "CopyDirectory forceOverwrite", "copydir" },
            { "Extract", "extract" }, { "Move", "move" }, { "SimpleMoveFile", "simplemove" },
            { "License", "license" }, { "CreateDesktopEntry", "desktop" } };
        for (const auto &[row, kind] : files) {
            // These names repeat the paths in kinds() and have to follow them.
            const QString file = kind == "copydir" ? "f.txt" : kind == "extract" ? "both.txt"
                : kind == "license" ? "license.txt" : kind == "desktop" ? "e.desktop" : "file.txt";
            const QString b = file + (kind == "desktop" ? "=[Desktop Entry]|Name=B|" : "=B1|");
            const QString a = file + (kind == "desktop" ? "=[Desktop Entry]|Name=A2|" : "=A2|");
            // A desktop entry keeps what goes back in its place beside it.
            const QString updated = kind == "desktop" ? "e.desktop.tmp.*=[Desktop Entry]|Name=A2| " + b : b;
            // In the desktop row the copy comes before the entry because snapshot() sorts and a
            // dot sorts before an equals sign. Removing A also takes its copy away, so the second
            // snapshot is the plain entry again.
            QTest::newRow(row) << kind << QByteArray() << QByteArray()
                << QStringList { updated, b, b, QString() } << QString() << true;
            QTest::newRow(qPrintable(QString::fromLatin1(row) + ", B removed")) << kind << QByteArray()
                << QByteArray() << QStringList { updated, a, a, QString() } << "b" << true;
        }
        // The empty first snapshot leaves the update out here: A's removal has to leave B's link
        // alone, and the purge then takes that link.
        QTest::newRow("CreateLink") << "link" << QByteArray() << QByteArray()
            << QStringList { QString(), "link->linkb.txt", "link->linkb.txt", QString() } << QString() << false;
    }

    // Each stage runs one command, compares the snapshot, then compares the tool's list with the
    // files. "listed" is carried along and changes only after a run that should succeed, so failed
    // runs are checked against the state before them.
    void twoPackagesOnOneEntry()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, edit);
        QFETCH(QStringList, expected);
        QFETCH(QString, removed);
        QFETCH(bool, failedUpdate);
        const QString a = kind + 'a', b = kind + 'b', c = kind + 'c';
        // Used only to write "before" and "edit". Rows that leave both empty or make a folder
        // never touch it, so the fallback name does not matter to them.
        const QString file = kind == "settings" ? "user.ini" : kind == "global" ? "global.ini" : "user.conf";
        const QString first = removed == "b" ? b : a;
        // Hides the global function of that name and calls it with the folder the kind writes to.
        // A name such as "e.desktop.tmp.Ab3.42=" becomes "e.desktop.tmp.*=" so it can be compared;
        // the pattern stops at spaces and equals signs and so cannot run on into the next entry.
        const auto snapshot = [this, &kind] {
            // A copy beside an entry has a free name of its own.
            return ::snapshot(kind == "extract" ? target() + "/shared"
                    : kind == "license"           ? target() + "/Licenses"
                                                  : shared())
                .replace(QRegularExpression("\\.tmp\\.[^ .=]+\\.[0-9]+="), ".tmp.*=");
        };
        if (!before.isEmpty())
            QVERIFY(writeFile(shared() + '/' + file, before));

        // B after A in runs of their own: packages of one run extract side by side.
        Run step = run(installer(), { "--root", target(), "install", a });
        QVERIFY2(step.exitCode == 0, qPrintable(step.output.right(3000)));
        step = run(tool(), { "install", b });
        QVERIFY2(step.exitCode == 0, qPrintable(step.output.right(3000)));
        // The trailing slash decides between making a folder and editing the file. The edit comes
        // after both installs, so the undo steps have to find their own text beside lines they did
        // not write.
        if (edit.endsWith('/')) {
            QVERIFY(QDir().mkpath(shared() + '/' + edit));
        } else if (!edit.isEmpty()) {
            // For "prepend" the user's line goes in front, giving "mine|B|A 1|user original|";
            // otherwise it goes to the end, where "own=1" falls into the General section of the
            // ini file.
            const bool front = kind == "prepend";
            const QByteArray now = readFile(shared() + '/' + file);
            QVERIFY(writeFile(shared() + '/' + file, front ? edit + now : now + edit));
        }
        QMap<QString, QString> listed { { a, "1.0" }, { b, "1.0" } };

        // Version 3 runs A's new steps and then fails, so the rollback has to restore what 1.0 had
        // written. This comes before the real update, which needs A still at 1.0.
        if (failedUpdate) {
            const QString installed = snapshot();
            useRepository(3);
            step = run(tool(), { "update", a });
            QVERIFY2(step.exitCode != 0, qPrintable(step.output.right(3000)));
            QCOMPARE(snapshot(), installed);
            compareListWithDisk(tool(), target(), listed, { a, b, c });
        }
        if (!expected.at(0).isEmpty()) {
            useRepository(2);
            step = run(tool(), { "update", a });
            QVERIFY2(step.exitCode == 0, qPrintable(step.output.right(3000)));
            QCOMPARE(snapshot(), expected.at(0));
            listed.insert(a, "2.0");
            compareListWithDisk(tool(), target(), listed, { a, b, c });
        }

        step = run(tool(), { "remove", first });
        QVERIFY2(step.exitCode == 0, qPrintable(step.output.right(3000)));
        QCOMPARE(snapshot(), expected.at(1));
        listed.remove(first);
        compareListWithDisk(tool(), target(), listed, { a, b, c });

        // C writes the same entry before it fails, so its rollback has to give back what the
        // remaining package and the user had there. Whether repository 1 or 2 is in use makes no
        // difference.
        step = run(tool(), { "install", c });
        QVERIFY2(step.exitCode != 0, qPrintable(step.output.right(3000)));
        QCOMPARE(snapshot(), expected.at(2));
        compareListWithDisk(tool(), target(), listed, { a, b, c });

        step = run(tool(), { "purge" });
        QVERIFY2(step.exitCode == 0, qPrintable(step.output.right(3000)));
        QCOMPARE(snapshot(), expected.at(3));
        // For "extract" and "license" the snapshot looks inside the target, so it is empty once
        // the target is gone; this check covers the rest of the target, the tool included.
        QVERIFY2(!QFileInfo::exists(target()), qPrintable(target() + " is left"));
    }

    void twoInstallationsShareADesktopEntry_data()
    {
        QTest::addColumn<bool>("firstPurgedFirst");
        QTest::newRow("first installation purged first") << true;
        QTest::newRow("second installation purged first") << false;
    }

    // Each installation writes the entry with its own program; a purge takes it
    // only while it holds its own, and no copy of either is left beside it.
    void twoInstallationsShareADesktopEntry()
    {
        QFETCH(bool, firstPurgedFirst);
        const QString applications = m_row->filePath("home/.local/share/applications");
        const QString entry = applications + "/orvo-shared-entry.desktop";
        QVERIFY(QDir().mkpath(applications));
        const QStringList targets { m_row->filePath("one"), m_row->filePath("two") };
        const auto toolOf = [](const QString &target) {
            return target + "/SharedMaintenance.app/Contents/MacOS/SharedMaintenance";
        };
        // The entry's Exec line holds the target path, which shows whose text is on disk.
        const auto text = [](const QString &target) {
            return QByteArray("[Desktop Entry]\nType=Application\nName=Shared\nExec=")
                + target.toUtf8() + "/run\n";
        };
        for (const QString &target : targets) {
            const Run install = run(installer(), { "--root", target, "install", "menu" });
            QVERIFY2(install.exitCode == 0, qPrintable(install.output.right(3000)));
        }
        // The second install wrote last, so the entry is its own; the first one's text has to be
        // kept somewhere for the case below.
        QCOMPARE(readFile(entry), text(targets.at(1)));

        const QString first = targets.at(firstPurgedFirst ? 0 : 1);
        const QString second = targets.at(firstPurgedFirst ? 1 : 0);
        Run purge = run(toolOf(first), { "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(purge.output.right(3000)));
        // If the first installation is purged first, the entry already belongs to the second and
        // must not change. In the other order the purge takes its own entry away and the first
        // installation's text has to come back.
        QCOMPARE(readFile(entry), text(second));
        compareListWithDisk(toolOf(second), second, { { "menu", "1.0" } }, { "menu" });

        purge = run(toolOf(second), { "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(purge.output.right(3000)));
        // Lists hidden entries too, so a copy kept beside the entry for either installation would
        // fail the comparison.
        QCOMPARE(QDir(applications).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                     | QDir::Hidden | QDir::System), QStringList());
    }
};

// A core application is enough here, as the programs under test run as processes of their own.
QTEST_GUILESS_MAIN(tst_SharedEntries)
#include "tst_sharedentries.moc"
