/*
 * Tests a resource compiler from its command line down to the bytes it writes. Most tests create a
 * small project in a temporary directory, run the compiler inside the test process through rcc()
 * and then load the result with Qt's own resource system to compare paths, contents and
 * compression flags. Others drive RCCResourceLibrary directly with in-memory buffers, where
 * readFiles() has to come before output(), or take the binary apart byte by byte. Randomly
 * generated trees are also compared with the output of the toolkit's rcc if that is installed. The
 * temporary directory exists just between init() and cleanup(), so the data functions cannot use
 * it.
 */
#include "rcc.h"
#include "rccresourcelibrary.h"
#include "resourcefilegeneration.h"

#include "tst_rccsupport.h"

#include <QtCore/QBuffer>
#include <QtCore/QLibraryInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtTest/QtTest>

#include <optional>

using namespace RccTest;

namespace {

// What one run left behind. The status stays -1 until the run returns, and out is filled just when
// the caller asked for standard output to be captured.
struct RccRun
{
    int status = -1;
    QByteArray err;
    QByteArray out;
};

// Gives an empty string if no executable of that exact name is there, and randomTrees() then skips
// its comparison rows.
QString referenceRcc()
{
    const QString path = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)
        + QLatin1String("/rcc");
    return QFileInfo(path).isExecutable() ? path : QString();
}

bool savingReachesThreshold(const QByteArray &content, int threshold = 70)
{
    // Avoids a division by zero below; an empty file counts as not worth compressing.
    if (content.isEmpty())
        return false;
    // The result of qCompress() starts with a 4-byte length, which counts against the saving. For
    // 1000 bytes, a result of 300 saves exactly 70 percent and passes, while 301 saves 69.9, is
    // cut to 69 and fails. A result larger than its input gives a negative saving and fails too.
    const QByteArray compressed = qCompress(content);
    return int(100.0 * (content.size() - compressed.size()) / content.size()) >= threshold;
}

// Random bytes followed by a run of one letter: the share of random bytes
// decides how well the content compresses.
QByteArray mixedContent(QRandomGenerator &random, int size, int randomBytes)
{
    QByteArray content(size, 'a');
    // A randomBytes above size is capped, so callers may draw both numbers independently.
    for (int i = 0; i < qMin(size, randomBytes); ++i)
        content[i] = char(random.bounded(256));
    return content;
}

// Builds a name of at least length UTF-16 units. A surrogate pair added last can make it one unit
// longer, and so can the letter put before a leading dot. A length of 0 gives an empty name, which
// the sibling case uses as an empty suffix.
QString randomName(QRandomGenerator &random, int length)
{
    // The pool mixes XML special characters, spaces and several scripts. It has no slash, which
    // would split a name into directories.
    static const QString pool = QStringLiteral("abcXYZ019 -_.,;&<>]'\"()[]{}=+#%$!~"
        "\u00e4\u00df\u00e9\u0416\u03bb\u4e2d\u6587\u5b57\u0645\u0631\u05d0");
    static const QString surrogates = QStringLiteral("\U0001F389\U0001D11E");
    QString name;
    while (name.size() < length) {
        if (random.bounded(10) == 0)
            name += surrogates.mid(2 * random.bounded(2), 2);
        else
            name += pool.at(random.bounded(int(pool.size())));
    }
    // Leading dots make hidden entries, which a project does not list.
    if (name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('n'));
    return name;
}

enum class TreeKind { UnicodeNames, ManySiblings, EmptyFiles, AroundThreshold, DeepNesting };

// The tree depends on the seed, which randomTrees() logs. Putting a logged seed in place of the
// random one helps to repeat a failed run.
Tree makeTree(TreeKind kind, quint32 seed)
{
    QRandomGenerator random(seed);
    Tree tree;
    switch (kind) {
    case TreeKind::UnicodeNames:
        for (int i = 0; i < 300; ++i) {
            QString path;
            // Up to three directory levels. The suffix ~d keeps directories and files apart: the
            // pool has no letter d, so no random file name can end like a directory and clash with
            // it on disk.
            for (int depth = random.bounded(4); depth > 0; --depth)
                path += randomName(random, 1 + random.bounded(6)) + QLatin1String("~d/");
            path += randomName(random, 1 + random.bounded(20));
            const int size = random.bounded(5000);
            // The random share runs from none to the whole file, so the contents range from highly
            // compressible to not at all.
            tree.insert(path, mixedContent(random, size, random.bounded(size + 1)));
        }
        break;
    case TreeKind::ManySiblings:
        // The number keeps the names mostly distinct, but f1 with a random suffix 1 equals f11
        // without one. The exact count does not matter, since the expected tree is read back from
        // disk.
        for (int i = 0; i < 4000; ++i) {
            tree.insert(QString::fromLatin1("f%1").arg(i) + randomName(random, random.bounded(4)),
                mixedContent(random, random.bounded(300), random.bounded(300)));
        }
        break;
    case TreeKind::EmptyFiles:
        for (int i = 0; i < 200; ++i) {
            // Spreads the files over seven directories, d0 to d6. Every twentieth step adds a
            // compressible file beside the empty one, so both kinds occur in one project.
            const QString dir = QString::fromLatin1("d%1/").arg(i % 7);
            tree.insert(dir + QString::fromLatin1("empty%1").arg(i), QByteArray());
            if (i % 20 == 0)
                tree.insert(dir + QString::fromLatin1("full%1").arg(i), QByteArray(1000, 'z'));
        }
        break;
    case TreeKind::AroundThreshold:
        // A saving of 60 to 80 percent; the threshold of 70 lies in between.
        for (int i = 0; i < 200; ++i) {
            // The percentage runs from 20 to 40, which gives 760 to 1560 random bytes of 4000.
            // These barely compress while the run of letters nearly vanishes, so the saving falls
            // from about 81 to about 61 percent. Taking off 40 bytes leaves room for the overhead
            // of the compressed stream.
            const int randomBytes = 4000 * (20 + random.bounded(21)) / 100 - 40;
            tree.insert(QString::fromLatin1("t%1.bin").arg(i), mixedContent(random, 4000, randomBytes));
        }
        break;
    case TreeKind::DeepNesting: {
        QString path;
        for (int depth = 0; depth < 40; ++depth) {
            // The path keeps growing, so each level holds one file and the next directory. The
            // content is the depth repeated depth times: nothing at level 0, and 24 bytes at level
            // 12.
            path += QString::fromLatin1("level%1/").arg(depth);
            tree.insert(path + QLatin1String("file"), QByteArray::number(depth).repeated(depth));
        }
        break;
    }
    }
    return tree;
}

// A human-readable first difference of two trees.
QString firstDifference(const Tree &actual, const Tree &expected)
{
    // Looks for missing or changed entries first and for surplus ones after that. An empty string
    // means the trees are equal.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key()))
            return QLatin1String("missing: ") + it.key();
        if (actual.value(it.key()) != it.value())
            return QLatin1String("content differs: ") + it.key();
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()))
            return QLatin1String("unexpected: ") + it.key();
    }
    return QString();
}

// Switches the working directory for the lifetime of the object, because the project mode lists
// the current directory. The directory belongs to the whole process, so it has to be restored
// before cleanup() deletes the tree and before another test runs, even when a failed check returns
// early.
class CurrentDirectory
{
public:
    explicit CurrentDirectory(const QString &path)
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// Compared byte for byte with the compiler's output, including the two spaces after rcc, so a
// change of the help text has to be made here as well.
const char helpText[] =
    "Usage: rcc  [options] <inputs>\n"
    "\n"
    "Options:\n"
    "  -o file              write output to file rather than stdout\n"
    "  -name name           create an external initialization function with name\n"
    "  -threshold level     threshold to consider compressing files\n"
    "  -compress level      compress input files by level\n"
    "  -root path           prefix resource access path with root path\n"
    "  -no-compress         disable all compression\n"
    "  -binary              output a binary file for use as a dynamic resource\n"
    "  -namespace           turn off namespace macros\n"
    "  -project             Output a resource file containing all\n"
    "                       files from the current directory\n"
    "  -version             display version\n"
    "  -help                display this information\n";

} // namespace

// Lets QFETCH and addColumn carry the enum in a QVariant. The macro specialises a template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TreeKind)

class tst_Rcc : public QObject
{
    Q_OBJECT

private slots:
    // Both run around each data row, not just once for each test function.
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void missingInput();

    void projectListing();
    void projectToStandardOutput();

    void emptyProject();
    void randomTrees_data();
    void randomTrees();
    void compression_data();
    void compression();
    void resourcePaths_data();
    void resourcePaths();
    void languagesAndDuplicates();
    void directoryEntry();
    void sharedNamesAndHashOrder();

    void parseErrors_data();
    void parseErrors();
    void missingFileEntry();
    void fileTooBig();
    void dataBeyondOffsets();
    void nameTooLong();
    void fileVanishesBeforeOutput();

    void sourceCode_data();
    void sourceCode();

private:
    // Valid just between init() and cleanup(), as the optional is empty otherwise.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    RccRun rcc(const QStringList &arguments, bool captureOutput = false);
    QString writeProject(const QString &name, const QByteArray &body);

    // An optional, so that the directory can be created and removed for each row while the test
    // object lives on.
    std::optional<QTemporaryDir> m_dir;
};

void tst_Rcc::init()
{
    m_dir.emplace();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void tst_Rcc::cleanup()
{
    m_dir.reset();
}

// Runs the compiler in the test process with its error stream redirected to a file in the
// temporary directory. That file lies beside the listed trees and not in them, so it does not turn
// up in a project listing. Standard output is left alone unless asked for.
RccRun tst_Rcc::rcc(const QStringList &arguments, bool captureOutput)
{
    RccRun run;
    StreamCapture err(stderr, path(QStringLiteral("captured-stderr")));
    std::optional<StreamCapture> out;
    if (captureOutput)
        out.emplace(stdout, path(QStringLiteral("captured-stdout")));
    // The argument list starts with a program name, as on a real command line.
    run.status = TesselTools::runRcc(QStringList(QStringLiteral("rcc")) + arguments);
    if (out)
        run.out = out->take();
    run.err = err.take();
    return run;
}

// The returned path is also the one that the compiler's messages quote, so tests build their
// expected errors from it.
QString tst_Rcc::writeProject(const QString &name, const QByteArray &body)
{
    const QString file = path(name);
    writeFile(file, body);
    return file;
}

void tst_Rcc::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expectedError");

    // Stands for the project's path, which is unknown here because the temporary directory does
    // not exist while rows are being defined. commandLine() replaces it.
    const QString qrc = QStringLiteral("@qrc");
    const QByteArray usage = QByteArray("Qt resource compiler\n");
    QTest::newRow("no arguments") << QStringList() << usage + helpText;
    QTest::newRow("lone dash") << QStringList { QStringLiteral("-") }
                               << usage + "rcc: Unknown option: '-'\n" + helpText;
    QTest::newRow("unknown option") << QStringList { qrc, QStringLiteral("--binary") }
                                    << usage + "rcc: Unknown option: '--binary'\n" + helpText;
    // commandLine() puts a complete -o pair in front, so what is tested here is a second -o with
    // nothing after it.
    QTest::newRow("output name missing") << QStringList { qrc, QStringLiteral("-o") }
                                         << usage + "rcc: Missing output name\n" + helpText;
    QTest::newRow("target name missing") << QStringList { qrc, QStringLiteral("-name") }
                                         << usage + "rcc: Missing target name\n" + helpText;
    QTest::newRow("root missing") << QStringList { qrc, QStringLiteral("-root") }
                                  << usage + "rcc: Missing root path\n" + helpText;
    QTest::newRow("level missing") << QStringList { qrc, QStringLiteral("-compress") }
                                   << usage + "rcc: Missing compression level\n" + helpText;
    QTest::newRow("threshold missing") << QStringList { qrc, QStringLiteral("-threshold") }
                                       << usage + "rcc: Missing compression threshold\n" + helpText;
    QTest::newRow("relative root") << QStringList { QStringLiteral("-root"), QStringLiteral("r/x"), qrc }
                                   << usage + "rcc: Root must start with a /\n" + helpText;
    QTest::newRow("empty root") << QStringList { QStringLiteral("-root"), QString(), qrc }
                                << usage + "rcc: Root must start with a /\n" + helpText;
    QTest::newRow("help") << QStringList { qrc, QStringLiteral("-h") } << usage + helpText;
    QTest::newRow("help wins over project")
        << QStringList { QStringLiteral("-project"), QStringLiteral("-help") } << usage + helpText;
    QTest::newRow("no input") << QStringList { QStringLiteral("-binary") } << usage + helpText;
    // The lone dash after -version would be an unknown option, but it is no longer looked at. The
    // last row shows the reverse order: an error found first suppresses the version.
    QTest::newRow("version") << QStringList { qrc, QStringLiteral("-version"), QStringLiteral("-") }
                             << QByteArray("Qt Resource Compiler version " QT_VERSION_STR "\n");
    QTest::newRow("error stops before version")
        << QStringList { QStringLiteral("-x"), QStringLiteral("-v") }
        << usage + "rcc: Unknown option: '-x'\n" + helpText;
}

void tst_Rcc::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expectedError);

    const QString qrc = writeProject(QStringLiteral("p.qrc"), "<RCC><qresource/></RCC>");
    arguments.replaceInStrings(QStringLiteral("@qrc"), qrc);
    const QString output = path(QStringLiteral("out.rcc"));
    // An output name is added so that its absence can be checked afterwards. The row without
    // arguments has to stay empty to test what it says.
    if (!arguments.isEmpty())
        arguments = QStringList { QStringLiteral("-o"), output } + arguments;

    const RccRun run = rcc(arguments);
    // Help and version requests also end with status 1, like real errors.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, expectedError);
    QVERIFY2(!QFile::exists(output), "a failed run wrote its output");
}

void tst_Rcc::missingInput()
{
    const QString missing = path(QStringLiteral("missing.qrc"));
    // The message goes through Qt's logging and not straight to the error stream, so it has to be
    // announced before the run. The test fails if it does not arrive, and the captured error text
    // stays empty.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("rcc: File does not exist '%1'").arg(missing)));
    const RccRun run = rcc({ QStringLiteral("-project"), missing });
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, QByteArray());
}

// Checks which entries a listing contains, in what order and how they are escaped. The hidden
// file, the symbolic link and the empty directory must not appear.
void tst_Rcc::projectListing()
{
    const QString tree = path(QStringLiteral("tree"));
    QVERIFY(writeTree(tree, {
        { QStringLiteral("b.txt"), "b" },
        { QStringLiteral("A.txt"), "a" },
        { QStringLiteral(".hidden"), "h" },
        { QStringLiteral("sub/c&d.txt"), "c" },
        { QStringLiteral("sub/e<f"), "e" },
        { QStringLiteral("sub/g]]>h"), "g" },
        { QStringLiteral("Sub2/x"), "x" },
    }));
    QVERIFY(QDir(tree).mkdir(QStringLiteral("empty")));
    QVERIFY(QFile::link(tree + QLatin1String("/b.txt"), tree + QLatin1String("/link")));

    // Lies outside the tree, so the listing does not contain itself.
    const QString project = path(QStringLiteral("listing.qrc"));
    {
        CurrentDirectory inTree(tree);
        const RccRun run = rcc({ QStringLiteral("-project"), QStringLiteral("-o"), project });
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QByteArray());
    }
    // Files come before subdirectories, and case is ignored in sorting: A.txt precedes b.txt, and
    // sub precedes Sub2.
    QCOMPARE(readFile(project), QByteArray(
        "<!DOCTYPE RCC><RCC version=\"1.0\">\n"
        "<qresource>\n"
        "<file>./A.txt</file>\n"
        "<file>./b.txt</file>\n"
        "<file>./sub/c&amp;d.txt</file>\n"
        "<file>./sub/e&lt;f</file>\n"
        "<file>./sub/g]]&gt;h</file>\n"
        "<file>./Sub2/x</file>\n"
        "</qresource>\n"
        "</RCC>\n"));

    // Compiled from inside the tree, the escaped names come back intact.
    QVERIFY(QFile::copy(project, tree + QLatin1String("/p.qrc")));
    const QString output = path(QStringLiteral("listing.rcc"));
    // Entries are resolved from the project's own folder, hence the copy inside the tree. The
    // leading ./ of the listing is gone from the resource paths.
    const RccRun compile = rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), output,
        tree + QLatin1String("/p.qrc") });
    QCOMPARE(compile.status, 0);
    const Registered registered = readRegistered(output);
    QVERIFY(registered.registered);
    // The keys sort by character code, so upper case comes first here, unlike in the listing.
    QCOMPARE(registered.files.keys(), (QStringList { QStringLiteral("A.txt"),
        QStringLiteral("Sub2/x"), QStringLiteral("b.txt"), QStringLiteral("sub/c&d.txt"),
        QStringLiteral("sub/e<f"), QStringLiteral("sub/g]]>h") }));
    QCOMPARE(registered.files.value(QStringLiteral("sub/e<f")), QByteArray("e"));
}

void tst_Rcc::projectToStandardOutput()
{
    const QString tree = path(QStringLiteral("tree"));
    QVERIFY(writeTree(tree, { { QStringLiteral("only"), "1" } }));
    CurrentDirectory inTree(tree);
    // In project mode a trailing -o without a name is no error and writes to standard output,
    // while commandLine_data() expects an error for it in a normal run.
    const RccRun run = rcc({ QStringLiteral("-project"), QStringLiteral("-o") }, true);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, QByteArray("<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource>\n"
                                 "<file>./only</file>\n</qresource>\n</RCC>\n"));
    // The current directory is still the tree, so a file named after the dash would show up here.
    QVERIFY(!QFile::exists(QStringLiteral("-")));
}

void tst_Rcc::emptyProject()
{
    const QString qrc = writeProject(QStringLiteral("empty.qrc"),
        "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"x\">\n</qresource>\n</RCC>\n");
    const QString output = path(QStringLiteral("empty.rcc"));
    const RccRun run = rcc({ QStringLiteral("-binary"), qrc, QStringLiteral("-o"), output });
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QStringLiteral("RCC: Warning: No resources in '%1'.\n").arg(qrc).toUtf8());

    // The 20-byte header holds the letters qres, format version 1 and the offsets of tree, data
    // and names. With no data and no names the three offsets all equal 20 (0x14). One 14-byte root
    // node follows: name offset 0, directory flag 2, no children, first child 1.
    const QByteArray expected = QByteArray::fromHex("71726573" "00000001" "00000014" "00000014"
        "00000014" "00000000" "0002" "00000000" "00000001");
    QCOMPARE(readFile(output), expected);
    QVERIFY(readRegistered(output).registered);
}

void tst_Rcc::randomTrees_data()
{
    QTest::addColumn<TreeKind>("kind");
    QTest::addColumn<bool>("reference");

    const QList<std::pair<const char *, TreeKind>> kinds = {
        { "unicode names", TreeKind::UnicodeNames },
        { "many siblings", TreeKind::ManySiblings },
        { "empty files", TreeKind::EmptyFiles },
        { "around the threshold", TreeKind::AroundThreshold },
        { "deep nesting", TreeKind::DeepNesting },
    };
    // The first group of rows judges compression by this test's own calculation, the second by the
    // toolkit's compiler.
    for (const auto &kind : kinds)
        QTest::newRow(kind.first) << kind.second << false;
    for (const auto &kind : kinds)
        QTest::newRow(qPrintable(QLatin1String(kind.first) + QLatin1String(", toolkit compiler")))
            << kind.second << true;
}

void tst_Rcc::randomTrees()
{
    QFETCH(TreeKind, kind);
    QFETCH(bool, reference);

    const QString reference_rcc = referenceRcc();
    if (reference && reference_rcc.isEmpty())
        QSKIP("The toolkit's own resource compiler is not installed.");

    // A new seed for each run widens the coverage over time; the log line keeps a failure
    // traceable.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    const QString tree = path(QStringLiteral("tree"));
    QVERIFY(writeTree(tree, makeTree(kind, seed)));
    {
        CurrentDirectory inTree(tree);
        // The relative name puts the project into the tree being listed.
        QCOMPARE(rcc({ QStringLiteral("-project"), QStringLiteral("-o"), QStringLiteral("project.qrc") })
            .status, 0);
    }
    const QString project = tree + QLatin1String("/project.qrc");
    // Read from disk after the listing was written, so it contains project.qrc with its final
    // content, and generated names that coincide do no harm.
    const Tree expected = readTree(tree); // the project lists itself

    const QString ours = path(QStringLiteral("ours.rcc"));
    const RccRun run = rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), ours, project });
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    const Registered registered = readRegistered(ours);
    QVERIFY2(registered.registered, "the toolkit refused the file");
    // Equality covers both directions: entries lost or altered and entries that should not exist.
    QVERIFY2(registered.files == expected,
        qPrintable(firstDifference(registered.files, expected)));

    if (!reference) {
        // Without options the compiler uses a threshold of 70, the default of
        // savingReachesThreshold(). The trees around the threshold make a rounding difference
        // visible here.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(registered.compressed.value(it.key()) == savingReachesThreshold(it.value()),
                qPrintable(it.key()));
        }
        return;
    }

    const QString theirs = path(QStringLiteral("theirs.rcc"));
    QProcess toolkit;
    toolkit.setProcessChannelMode(QProcess::ForwardedChannels);
    // Format version 1 and zlib are requested because our files use them, as the header in
    // emptyProject() shows. Otherwise the toolkit could choose a newer format or another
    // algorithm, and the compression flags could not be compared.
    toolkit.start(reference_rcc, { QStringLiteral("--binary"), QStringLiteral("--format-version"),
        QStringLiteral("1"), QStringLiteral("--compress-algo"), QStringLiteral("zlib"),
        QStringLiteral("-o"), theirs, project });
    // Allows five minutes. The result is also false if the process could not be started.
    QVERIFY(toolkit.waitForFinished(300000));
    QCOMPARE(toolkit.exitCode(), 0);
    const Registered referenceRegistered = readRegistered(theirs);
    QVERIFY(referenceRegistered.registered);
    QVERIFY2(referenceRegistered.files == registered.files,
        qPrintable(firstDifference(registered.files, referenceRegistered.files)));
    // Both files are compared as loaded, by content and by compression flag, and not byte by byte.
    QCOMPARE(registered.compressed, referenceRegistered.compressed);
}

void tst_Rcc::compression_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<bool>("compressed");

    QTest::newRow("default") << QStringList() << QByteArray() << true;
    QTest::newRow("attribute level 0") << QStringList() << QByteArray("compress=\"0\"") << false;
    // A level that is not a number acts like 0, so the file is stored as it is.
    QTest::newRow("attribute not a number") << QStringList() << QByteArray("compress=\"high\"") << false;
    QTest::newRow("attribute level 9") << QStringList() << QByteArray("compress=\"9\"") << true;
    // The option beats the attribute, but the next row shows that a later -compress lifts
    // -no-compress again, so the order on the command line counts.
    QTest::newRow("no-compress wins over attribute")
        << QStringList { QStringLiteral("-no-compress") } << QByteArray("compress=\"9\"") << false;
    QTest::newRow("later compress wins over no-compress")
        << QStringList { QStringLiteral("-no-compress"), QStringLiteral("-compress"), QStringLiteral("9") }
        << QByteArray() << true;
    QTest::newRow("option level 0") << QStringList { QStringLiteral("-compress"), QStringLiteral("0") }
                                    << QByteArray() << false;
    // A saving of 100 percent is out of reach, since the compressed form always takes some bytes.
    QTest::newRow("option threshold above saving")
        << QStringList { QStringLiteral("-threshold"), QStringLiteral("100") } << QByteArray() << false;
    QTest::newRow("attribute threshold above saving")
        << QStringList() << QByteArray("threshold=\"100\"") << false;
}

void tst_Rcc::compression()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, attributes);
    QFETCH(bool, compressed);

    // 6500 highly repetitive bytes, far above the default threshold, so the flag depends on the
    // options and attributes alone.
    const QByteArray content = QByteArray("compressible ").repeated(500);
    QVERIFY(writeFile(path(QStringLiteral("data.txt")), content));
    // Gets the same attributes as the other file but must stay uncompressed in each row, even with
    // level 9.
    QVERIFY(writeFile(path(QStringLiteral("empty.txt")), QByteArray()));
    const QString qrc = writeProject(QStringLiteral("c.qrc"),
        "<RCC><qresource><file " + attributes + ">data.txt</file><file " + attributes
        + ">empty.txt</file></qresource></RCC>");
    const QString output = path(QStringLiteral("c.rcc"));
    // The options follow the project's name here, so they have to apply to an input that was given
    // before them.
    QCOMPARE(rcc(QStringList { QStringLiteral("-binary"), QStringLiteral("-o"), output, qrc } + options)
        .status, 0);

    const Registered registered = readRegistered(output);
    QCOMPARE(registered.files.value(QStringLiteral("data.txt")), content);
    QCOMPARE(registered.compressed.value(QStringLiteral("data.txt")), compressed);
    QCOMPARE(registered.files.value(QStringLiteral("empty.txt")), QByteArray());
    QCOMPARE(registered.compressed.value(QStringLiteral("empty.txt")), false);
}

void tst_Rcc::resourcePaths_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("expectedPath");

    QTest::newRow("no prefix") << QStringList() << QByteArray("<qresource><file>in/x.txt</file>")
                               << QStringLiteral("in/x.txt");
    QTest::newRow("prefix and alias")
        << QStringList() << QByteArray("<qresource prefix=\"images\"><file alias=\"a.png\">in/x.txt</file>")
        << QStringLiteral("images/a.png");
    QTest::newRow("slashed prefix")
        << QStringList() << QByteArray("<qresource prefix=\"/images/\"><file alias=\"a.png\">in/x.txt</file>")
        << QStringLiteral("images/a.png");
    // The root goes before the prefix, and its . segment is dropped.
    QTest::newRow("root")
        << QStringList { QStringLiteral("-root"), QStringLiteral("/r/./") }
        << QByteArray("<qresource prefix=\"images\"><file alias=\"a.png\">in/x.txt</file>")
        << QStringLiteral("r/images/a.png");
    // Steps above the top of the resource tree are dropped, leaving the plain name.
    QTest::newRow("alias climbing out")
        << QStringList() << QByteArray("<qresource><file alias=\"../../up.txt\">in/x.txt</file>")
        << QStringLiteral("up.txt");
    // The path works on disk because resourcePaths() keeps the project in a folder called tst. In
    // the resource tree the leading .. is dropped while tst stays.
    QTest::newRow("path climbing out")
        << QStringList() << QByteArray("<qresource prefix=\"p\"><file>../tst/in/x.txt</file>")
        << QStringLiteral("p/tst/in/x.txt");
    QTest::newRow("doubled slashes")
        << QStringList() << QByteArray("<qresource><file alias=\"a//b/c\">in/x.txt</file>")
        << QStringLiteral("a/b/c");
}

void tst_Rcc::resourcePaths()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, section);
    QFETCH(QString, expectedPath);

    const QString projectDir = path(QStringLiteral("tst"));
    QVERIFY(writeTree(projectDir, { { QStringLiteral("in/x.txt"), "content" } }));
    const QString qrc = projectDir + QLatin1String("/p.qrc");
    // The section lacks its closing tag, which is added here. The document type, the comment and
    // the processing instruction must be passed over without an error.
    QVERIFY(writeFile(qrc, "<!DOCTYPE RCC><RCC version=\"1.0\"><!-- c --><?pi x?>" + section
        + "</qresource></RCC>"));
    const QString output = path(QStringLiteral("p.rcc"));
    QCOMPARE(rcc(QStringList { QStringLiteral("-binary"), QStringLiteral("-o"), output, qrc } + options)
        .status, 0);
    QCOMPARE(readRegistered(output).files, (Tree { { expectedPath, "content" } }));
}

void tst_Rcc::languagesAndDuplicates()
{
    QVERIFY(writeFile(path(QStringLiteral("plain")), "plain"));
    QVERIFY(writeFile(path(QStringLiteral("german")), "german"));
    QVERIFY(writeFile(path(QStringLiteral("austrian")), "austrian"));
    // One alias in three languages. The second and third entry count as duplicates and cause a
    // warning, but all three have to survive in the output.
    const QString first = writeProject(QStringLiteral("first.qrc"),
        "<RCC><qresource><file alias=\"f\">plain</file></qresource>"
        "<qresource lang=\"de\"><file alias=\"f\">german</file></qresource>"
        "<qresource lang=\"de_AT\"><file alias=\"f\">austrian</file></qresource></RCC>");
    const QString second = writeProject(QStringLiteral("second.qrc"), "<RCC/>");
    // Each duplicate warns once for every input of the run.
    for (int i = 0; i < 2; ++i) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral(
            "%1: Warning: potential duplicate alias detected: 'f'").arg(first)));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral(
            "%1: Warning: potential duplicate alias detected: 'f'").arg(second)));
    }
    const QString output = path(QStringLiteral("lang.rcc"));
    QCOMPARE(rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), output, first, second }).status, 0);

    const QString mapRoot = QStringLiteral("/langtest");
    QVERIFY(QResource::registerResource(output, mapRoot));
    // A failed comparison leaves the function early, so the guard makes sure that the registration
    // does not outlast the test and its file.
    const auto unregister = qScopeGuard([&] { QResource::unregisterResource(output, mapRoot); });
    const auto lookup = [&](const QLocale &locale) {
        QResource resource(QStringLiteral(":/langtest/f"), locale);
        // The marker tells a resource that was not found from one with empty content.
        return resource.isValid() ? resource.uncompressedData() : QByteArray("<none>");
    };
    QCOMPARE(lookup(QLocale(QLocale::German, QLocale::Austria)), QByteArray("austrian"));
    QCOMPARE(lookup(QLocale(QLocale::German, QLocale::Germany)), QByteArray("german"));
    // There is no entry for Swiss German, so the lookup falls back to the language alone. French
    // matches no language entry and gets the one without a language.
    QCOMPARE(lookup(QLocale(QLocale::German, QLocale::Switzerland)), QByteArray("german"));
    QCOMPARE(lookup(QLocale(QLocale::French, QLocale::France)), QByteArray("plain"));
}

void tst_Rcc::directoryEntry()
{
    QVERIFY(writeTree(path(QStringLiteral("dir")), {
        { QStringLiteral("a.txt"), "a" },
        { QStringLiteral("sub/b.txt"), "b" },
        { QStringLiteral("sub/deeper/c.txt"), "c" },
        { QStringLiteral(".hidden"), "h" },
    }));
    // The alias names the directory itself, while the files in it keep their own names. The hidden
    // file is left out.
    const QString qrc = writeProject(QStringLiteral("d.qrc"),
        "<RCC><qresource prefix=\"p\"><file alias=\"all\">dir</file></qresource></RCC>");
    const QString output = path(QStringLiteral("d.rcc"));
    QCOMPARE(rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), output, qrc }).status, 0);
    // Entries of nested directories land directly below the alias.
    QCOMPARE(readRegistered(output).files, (Tree {
        { QStringLiteral("p/all/a.txt"), "a" },
        { QStringLiteral("p/all/b.txt"), "b" },
        { QStringLiteral("p/all/c.txt"), "c" },
    }));
}

// Reads the tree section of a binary resource file: for each node its name,
// flags, and for a directory its child count and first child.
struct TreeNode
{
    QString name;
    quint16 flags;
    // Together with firstChild this has a meaning for directories alone; a file node stores other
    // values in the same bytes. Check the flags before using either.
    quint32 count;
    quint32 firstChild;
    quint32 nameOffset;
};

// Expects a complete binary file: a header of at least 20 bytes and the tree as the last section,
// as nodes are read up to the end of the file.
static QList<TreeNode> parseTree(const QByteArray &file)
{
    // Joins size bytes, most significant first. Four bytes are the most that fit the result.
    const auto number = [&file](qsizetype at, int size) {
        quint32 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(file.at(at + i));
        return value;
    };
    const quint32 treeOffset = number(8, 4);
    const quint32 namesOffset = number(16, 4);
    QList<TreeNode> nodes;
    // A node takes 14 bytes: 4 for the name offset, 2 for flags, 4 for the child count and 4 for
    // the first child.
    for (qsizetype at = treeOffset; at + 14 <= file.size(); at += 14) {
        TreeNode node;
        node.nameOffset = number(at, 4);
        node.flags = quint16(number(at + 4, 2));
        node.count = number(at + 6, 4);
        node.firstChild = number(at + 10, 4);
        // The root has no name. Its offset of 0 would otherwise pick up the first record of the
        // names section.
        if (!nodes.isEmpty()) {
            const quint32 length = number(namesOffset + node.nameOffset, 2);
            for (quint32 i = 0; i < length; ++i)
                node.name += QChar(char16_t(number(namesOffset + node.nameOffset + 6 + 2 * i, 2)));
        }
        nodes.append(node);
    }
    return nodes;
}

void tst_Rcc::sharedNamesAndHashOrder()
{
    QStringList names;
    Tree tree;
    for (int i = 0; i < 50; ++i)
        names.append(QString::fromLatin1("name%1").arg(i * 7919 % 50));
    for (const QString &name : std::as_const(names))
        tree.insert(name, name.toUtf8());
    tree.insert(QStringLiteral("one/a.png"), "1");
    tree.insert(QStringLiteral("two/a.png"), "2");
    QVERIFY(writeTree(path(QStringLiteral("t")), tree));

    QByteArray body = "<RCC><qresource>";
    for (const QString &name : std::as_const(names))
        body += "<file>t/" + name.toUtf8() + "</file>";
    body += "<file>t/one/a.png</file><file>t/two/a.png</file>"
            "<file alias=\"again\">t/one/a.png</file></qresource></RCC>";
    const QString qrc = writeProject(QStringLiteral("h.qrc"), body);
    const QString output = path(QStringLiteral("h.rcc"));
    QCOMPARE(rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), output, qrc }).status, 0);

    const QList<TreeNode> nodes = parseTree(readFile(output));
    QVERIFY(!nodes.isEmpty());
    // Every directory's children lie in ascending hash order.
    for (const TreeNode &node : nodes) {
        if (!(node.flags & RCCFileInfo::Directory))
            continue;
        // The children of a directory are consecutive nodes, and firstChild is the index of the
        // first. Qt searches them by hash, so a wrong order would make entries impossible to find.
        // Equal hashes may stand side by side.
        for (quint32 i = 1; i < node.count; ++i) {
            QVERIFY(qt_hash(nodes.at(node.firstChild + i - 1).name)
                <= qt_hash(nodes.at(node.firstChild + i).name));
        }
    }
    // The two a.png share one name record; the second alias has its own data.
    QList<quint32> pngNames;
    for (const TreeNode &node : nodes) {
        if (node.name == QLatin1String("a.png"))
            pngNames.append(node.nameOffset);
    }
    QCOMPARE(pngNames.size(), 2);
    QCOMPARE(pngNames.at(0), pngNames.at(1));
    const Registered registered = readRegistered(output);
    QCOMPARE(registered.files.value(QStringLiteral("again")), QByteArray("1"));
    QCOMPARE(registered.files.value(QStringLiteral("t/two/a.png")), QByteArray("2"));
    // The 50 numbered files plus the two images and the alias.
    QCOMPARE(registered.files.size(), names.size() + 3);
}

// The columns tell how far the reader had got: the single tag of the first row has 12 characters
// and is reported at column 12. Text is reported one further, at 16, after 11 characters of tag
// and 4 of text.
void tst_Rcc::parseErrors_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("message");

    QTest::newRow("qresource outside RCC") << QByteArray("<qresource/>")
                                           << QStringLiteral("Line: 1 Column: 12")
                                           << QStringLiteral("unexpected <RESOURCE> tag");
    QTest::newRow("nested RCC") << QByteArray("<RCC><RCC/></RCC>") << QStringLiteral("Line: 1 Column: 11")
                                << QStringLiteral("expected <RCC> tag");
    QTest::newRow("file outside qresource") << QByteArray("<RCC><file>x</file></RCC>")
                                            << QStringLiteral("Line: 1 Column: 11")
                                            << QStringLiteral("unexpected <FILE> tag");
    QTest::newRow("text beside file") << QByteArray("<RCC>\n<qresource>text</qresource></RCC>")
                                      << QStringLiteral("Line: 2 Column: 16")
                                      << QStringLiteral("unexpected text");
    QTest::newRow("other element") << QByteArray("<RCC><other/></RCC>") << QStringLiteral("Line: 1 Column: 13")
                                   << QStringLiteral("unexpected tag: other");
    QTest::newRow("broken XML") << QByteArray("<RCC><qresource></RCC>") << QStringLiteral("Line: 1 Column: 22")
                                << QStringLiteral("Opening and ending tag mismatch.");
}

void tst_Rcc::parseErrors()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, position);
    QFETCH(QString, message);

    const QString qrc = writeProject(QStringLiteral("bad.qrc"), document);
    const QString output = path(QStringLiteral("kept.rcc"));
    // An existing output has to keep its content when the new run fails, so the project must be
    // read in full before the file is touched.
    QVERIFY(writeFile(output, "previous"));
    const RccRun run = rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), output, qrc });
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, QStringLiteral("RCC Parse Error: '%1' %2 [%3]\n").arg(qrc, position, message).toUtf8());
    QCOMPARE(readFile(output), QByteArray("previous"));

    // The list mode reads on and reports nothing.
    const RccRun list = rcc({ QStringLiteral("-list"), QStringLiteral("-o"), output, qrc });
    QCOMPARE(list.status, 0);
    QCOMPARE(list.err, QByteArray());
}

void tst_Rcc::missingFileEntry()
{
    QVERIFY(writeFile(path(QStringLiteral("there.txt")), "x"));
    // One missing and one present entry show the difference between the modes: a binary run gives
    // up and writes nothing, while the list mode reports the same error, goes on and ends with
    // status 0.
    const QString qrc = writeProject(QStringLiteral("m.qrc"),
        "<RCC><qresource><file>gone.txt</file><file>./there.txt</file></qresource></RCC>");
    const QByteArray message = QStringLiteral("RCC: Error in '%1': Cannot find file 'gone.txt'\n")
        .arg(qrc).toUtf8();

    const QString output = path(QStringLiteral("m.rcc"));
    const RccRun run = rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), output, qrc });
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, message);
    QVERIFY(!QFile::exists(output));

    const RccRun list = rcc({ QStringLiteral("-list"), qrc }, true);
    QCOMPARE(list.status, 0);
    QCOMPARE(list.err, message);
    // The ./ of the entry is cleaned away in the listed path.
    QCOMPARE(list.out, QDir::cleanPath(path(QStringLiteral("there.txt"))).toLocal8Bit() + '\n');
}

void tst_Rcc::fileTooBig()
{
    // Sparse files: only their sizes are looked at while a project is read.
    const QString tooBig = path(QStringLiteral("too-big"));
    const QString largest = path(QStringLiteral("largest"));
    QFile big(tooBig);
    // 2^32 bytes is one more than a 32-bit length can express; the second file has exactly the
    // largest possible size. The first is reported and left out, the second is listed.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(Q_INT64_C(4294967296)));
    QFile fits(largest);
    QVERIFY(fits.open(QIODevice::WriteOnly) && fits.resize(Q_INT64_C(4294967295)));
    const QString qrc = writeProject(QStringLiteral("big.qrc"),
        "<RCC><qresource><file>too-big</file><file>largest</file></qresource></RCC>");

    const RccRun run = rcc({ QStringLiteral("-list"), qrc }, true);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QStringLiteral("File too big: %1\n").arg(tooBig).toUtf8());
    QCOMPARE(run.out, largest.toLocal8Bit() + '\n');
}

void tst_Rcc::dataBeyondOffsets()
{
    // Three files of 1000 bytes stored uncompressed need 20 + 3 * 1004 bytes up
    // to the names section; with the limit below that they do not fit.
    QRandomGenerator random(7);
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(path(QString::fromLatin1("f%1").arg(i)), mixedContent(random, 1000, 1000)));
    const QString qrc = writeProject(QStringLiteral("o.qrc"),
        "<RCC><qresource><file>f0</file><file>f1</file><file>f2</file></qresource></RCC>");

    // The limits are 3031, 3032 and 3061 bytes. The first is one too small for the data, the
    // second leaves no room for the names, and the third lacks one byte for them.
    const QList<quint64> limits = { 20 + 3 * 1004 - 1, 20 + 3 * 1004, 20 + 3 * 1004 + 3 * 10 - 1 };
    for (int i = 0; i < limits.size(); ++i) {
        RCCResourceLibrary library;
        library.setFormat(RCCResourceLibrary::Binary);
        library.setInputFiles({ qrc });
        library.setOffsetLimit(limits.at(i));
        QBuffer errors;
        errors.open(QIODevice::WriteOnly);
        QVERIFY(library.readFiles(false, errors));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // The size check has to come before the first write, so a refused output leaves the buffer
        // empty.
        QVERIFY2(!library.output(out, errors), qPrintable(QString::number(limits.at(i))));
        QCOMPARE(out.size(), 0);
        QVERIFY2(errors.data().contains("do not fit the binary resource format"), errors.data().constData());
    }

    // Data and names (3 records of 6 + 2 * 2 bytes) that just fit are written.
    RCCResourceLibrary library;
    library.setFormat(RCCResourceLibrary::Binary);
    library.setInputFiles({ qrc });
    library.setOffsetLimit(20 + 3 * 1004 + 3 * 10);
    QBuffer errors;
    errors.open(QIODevice::WriteOnly);
    QVERIFY(library.readFiles(false, errors));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY2(library.output(out, errors), errors.data().constData());
    // 3062 bytes up to the tree plus four nodes of 14, one for the root and one for each file,
    // make 3118. The tree itself may lie beyond the limit, because the limit applies to where
    // sections start and no offset points past the start of the tree.
    QCOMPARE(out.size(), 20 + 3 * 1004 + 3 * 10 + 4 * 14);
}

void tst_Rcc::nameTooLong()
{
    QVERIFY(writeFile(path(QStringLiteral("x")), "x"));
    // The length field of a name record has 2 bytes and ends at 65535, so 70000 characters cannot
    // be stored.
    const QByteArray alias(70000, 'n');
    const QString qrc = writeProject(QStringLiteral("n.qrc"),
        "<RCC><qresource><file alias=\"" + alias + "\">x</file></qresource></RCC>");
    const QString output = path(QStringLiteral("n.rcc"));
    const RccRun run = rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), output, qrc });
    QCOMPARE(run.status, 1);
    // The message repeats the whole name, so the start is compared and a failure prints no more
    // than 100 bytes.
    QVERIFY2(run.err.startsWith("Resource name too long: :/nnnn"), run.err.left(100).constData());
    QVERIFY(!QFile::exists(output));
}

void tst_Rcc::fileVanishesBeforeOutput()
{
    const QString file = path(QStringLiteral("vanishing"));
    QVERIFY(writeFile(file, "soon gone"));
    const QString qrc = writeProject(QStringLiteral("v.qrc"),
        "<RCC><qresource><file>vanishing</file></qresource></RCC>");

    RCCResourceLibrary library;
    library.setFormat(RCCResourceLibrary::Binary);
    library.setInputFiles({ qrc });
    QBuffer errors;
    errors.open(QIODevice::WriteOnly);
    QVERIFY(library.readFiles(false, errors));
    // Reading the project succeeded while the file existed. Its content is needed later, in
    // output(), which then has to report the loss and write nothing.
    QVERIFY(QFile::remove(file));

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(!library.output(out, errors));
    QCOMPARE(out.size(), 0);
    // The system's own error text follows the colon and varies, so the start and the end of the
    // message are compared separately.
    const QString expected = QStringLiteral("Unable to open %1 for reading: ").arg(file);
    QVERIFY2(errors.data().startsWith(expected.toUtf8()), errors.data().constData());
    QVERIFY2(errors.data().endsWith("\nCannot write data blobs.\n"), errors.data().constData());
}

void tst_Rcc::sourceCode_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QStringList>("absentLines");

    QTest::newRow("namespace macros")
        << QStringList { QStringLiteral("-name"), QStringLiteral("my-res.1") }
        << QStringList { QStringLiteral("int QT_MANGLE_NAMESPACE(qInitResources_my_res_1)()"),
               QStringLiteral("    QT_PREPEND_NAMESPACE(qRegisterResourceData)"),
               QStringLiteral("Q_CONSTRUCTOR_FUNCTION(QT_MANGLE_NAMESPACE(qInitResources_my_res_1))"),
               QStringLiteral("int QT_MANGLE_NAMESPACE(qCleanupResources_my_res_1)()"),
               QStringLiteral("Q_DESTRUCTOR_FUNCTION(QT_MANGLE_NAMESPACE(qCleanupResources_my_res_1))"),
               QStringLiteral("QT_BEGIN_NAMESPACE") }
        << QStringList();
    QTest::newRow("without namespace macros")
        << QStringList { QStringLiteral("-namespace") }
        << QStringList { QStringLiteral("int qInitResources()"), QStringLiteral("    qRegisterResourceData"),
               QStringLiteral("Q_CONSTRUCTOR_FUNCTION(qInitResources)"),
               QStringLiteral("Q_DESTRUCTOR_FUNCTION(qCleanupResources)") }
        << QStringList { QStringLiteral("QT_BEGIN_NAMESPACE") };
    // The flag toggles the macros, so giving it twice leads back to the default.
    QTest::newRow("namespace flag given twice")
        << QStringList { QStringLiteral("-namespace"), QStringLiteral("-namespace") }
        << QStringList { QStringLiteral("int QT_MANGLE_NAMESPACE(qInitResources)()"),
               QStringLiteral("QT_BEGIN_NAMESPACE") }
        << QStringList();
}

// Compiles one project both as a binary and as C++ source. The binary serves as the reference for
// the numbers in the source, so a difference between the two writers shows up without expected
// bytes being listed here.
void tst_Rcc::sourceCode()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, absentLines);

    QRandomGenerator random(11);
    // A compressible text, a file that does not compress, and an empty file whose name contains a
    // surrogate pair.
    QVERIFY(writeTree(path(QStringLiteral("src")), {
        { QStringLiteral("a.txt"), QByteArray("text ").repeated(100) },
        { QStringLiteral("dir/b.bin"), mixedContent(random, 100, 100) },
        { QStringLiteral("dir/\u00e4\U0001F389"), QByteArray() },
    }));
    const QString qrc = writeProject(QStringLiteral("s.qrc"),
        "<RCC><qresource prefix=\"p\"><file>src/a.txt</file><file>src/dir</file></qresource></RCC>");
    const QString binary = path(QStringLiteral("s.rcc"));
    const QString source = path(QStringLiteral("s.cpp"));
    QCOMPARE(rcc({ QStringLiteral("-binary"), QStringLiteral("-o"), binary, qrc }).status, 0);
    QCOMPARE(rcc(QStringList { QStringLiteral("-o"), source, qrc } + options).status, 0);

    const QString text = QString::fromUtf8(readFile(source));
    QVERIFY(text.startsWith(QLatin1Char('/') + QString(76, QLatin1Char('*'))
        + QLatin1String("\n** Resource object code\n")));
    QVERIFY(text.contains(QLatin1String("#include <QtCore/qglobal.h>\n\n")));
    // Whole lines are compared, including their leading spaces.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : std::as_const(expectedLines))
        QVERIFY2(lines.contains(line), qPrintable(line));
    for (const QString &line : std::as_const(absentLines))
        QVERIFY2(!lines.contains(line), qPrintable(line));

    // The three arrays hold exactly the sections of the binary form.
    const auto arrayBytes = [&text](const QString &array) {
        // The cut starts at the declaration itself, which does no harm: that line does not begin
        // with a number, so the pattern finds nothing in it.
        const qsizetype start = text.indexOf(QLatin1String("static const unsigned char ") + array
            + QLatin1String("[] = {\n"));
        const qsizetype end = text.indexOf(QLatin1String("\n};\n"), start);
        QByteArray bytes;
        static const QRegularExpression literal(QStringLiteral("^\\s*0x([0-9a-f]{1,2}),"));
        const QStringList arrayLines = text.mid(start, end - start).split(QLatin1Char('\n'));
        for (QString line : arrayLines) {
            // Comment lines between the numbers carry text that must not be read as data.
            if (line.trimmed().startsWith(QLatin1String("//")))
                continue;
            QRegularExpressionMatch match;
            // The pattern is tied to the start of the line, and each match is removed before the
            // next try: 0x0,0x1f, gives 0 and then 31. A number counts just when a comma follows
            // it.
            while ((match = literal.match(line)).hasMatch()) {
                bytes.append(char(match.captured(1).toUInt(nullptr, 16)));
                line.remove(0, match.capturedLength());
            }
        }
        return bytes;
    };
    const QByteArray file = readFile(binary);
    // The header stores the tree offset at byte 8 and the names offset at 16. The sections follow
    // in the order data, names, tree, so the data runs from 20 to the names and the tree from its
    // offset to the end.
    const quint32 treeOffset = qFromBigEndian<quint32>(file.constData() + 8);
    const quint32 namesOffset = qFromBigEndian<quint32>(file.constData() + 16);
    QCOMPARE(arrayBytes(QStringLiteral("qt_resource_data")), file.mid(20, namesOffset - 20));
    QCOMPARE(arrayBytes(QStringLiteral("qt_resource_name")), file.mid(namesOffset, treeOffset - namesOffset));
    QCOMPARE(arrayBytes(QStringLiteral("qt_resource_struct")), file.mid(treeOffset));
}

// No GUI application is created, so the tests also run without a display.
QTEST_GUILESS_MAIN(tst_Rcc)

#include "tst_rcc.moc"
