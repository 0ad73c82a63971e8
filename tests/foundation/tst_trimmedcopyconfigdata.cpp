/*
 * Checks trimmedCopyConfigData, which copies an XML configuration to a new place, leaves out named
 * elements and brings along the files that the remaining elements refer to. Each test writes a
 * small source tree into a fresh temporary directory, makes the call and compares the resulting
 * files byte for byte or through a DOM. References are flattened: the copied file lies directly
 * beside the target, under a name made from its path, and the element text is changed to that
 * name. Failures arrive as Error exceptions, whose message is compared from its start.
 */
#include "errors.h"
#include "trimmedcopyconfigdata.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtXml/QDomDocument>

using namespace Tessel;

namespace {

// Creates missing parent directories, so tests can name nested files directly. A failure aborts
// the whole run, since results based on an incomplete source tree would mean nothing.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker text makes a failed comparison show which file was missing, where an empty result
    // could pass for an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read ") + path.toUtf8() + '>';
    return file.readAll();
}

// A Qt message handler is a plain function pointer and cannot carry state, so the collected
// messages and the handler to restore are kept at file level.
QStringList s_messages;
QtMessageHandler s_previousHandler = nullptr;

void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages.append(message);
}

} // namespace

class tst_TrimmedCopyConfigData : public QObject
{
    Q_OBJECT

private:
    // Renewed by init(), so the paths built from it by the functions below are valid only while a
    // test runs.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString sourceDir() const { return m_dir->filePath(QStringLiteral("source")); }
    QString targetDir() const { return m_dir->filePath(QStringLiteral("target")); }
    QString source() const { return sourceDir() + QStringLiteral("/config.xml"); }
    QString target() const { return targetDir() + QStringLiteral("/config.xml"); }

private slots:
    // Qt Test runs this before each test function and again for each data row. Replacing the
    // pointer deletes the previous directory, so no files carry over, and neither source nor
    // target directory exists at the start.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    }

    void referencedFilesAreFlattened()
    {
        writeFile(sourceDir() + QStringLiteral("/images/logo.png"), "logo bytes");
        writeFile(sourceDir() + QStringLiteral("/style.qss"), "style bytes");
        writeFile(sourceDir() + QStringLiteral("/icons/app.icns"), "icon bytes");
        // Logo, StyleSheet and Icon name files that exist below the source directory. Watermark
        // names a missing file and Banner a directory, so their text has to come through
        // unchanged, as does the plain text in Name.
        writeFile(source(),
            "<?xml version=\"1.0\"?>\n"
            "<Installer>\n"
            "  <Name>Product</Name>\n"
            "  <Logo>images/logo.png</Logo>\n"
            "  <StyleSheet>style.qss</StyleSheet>\n"
            "  <!-- a comment -->\n"
            "  <Wizard><Icon>icons/app.icns</Icon><Watermark>missing.png</Watermark></Wizard>\n"
            "  <Banner>images</Banner>\n"
            "  <Empty></Empty>\n"
            "</Installer>\n");
        // The source is made private so that the mode checked at the end cannot simply have been
        // inherited from it.
        QFile::setPermissions(source(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        trimmedCopyConfigData(source(), target(), QStringList());

        // The toolkit writes the declaration in its own quoting.
        QCOMPARE(readFile(target()),
            "<?xml version='1.0'?>\n"
            "<Installer>\n"
            "    <Name>Product</Name>\n"
            "    <Logo>images_logo_png</Logo>\n"
            "    <StyleSheet>style_qss</StyleSheet>\n"
            "    <!-- a comment -->\n"
            "    <Wizard>\n"
            "        <Icon>icons_app_icns</Icon>\n"
            "        <Watermark>missing.png</Watermark>\n"
            "    </Wizard>\n"
            "    <Banner>images</Banner>\n"
            "    <Empty/>\n"
            "</Installer>\n");
        QCOMPARE(readFile(targetDir() + QStringLiteral("/images_logo_png")), "logo bytes");
        QCOMPARE(readFile(targetDir() + QStringLiteral("/style_qss")), "style bytes");
        QCOMPARE(readFile(targetDir() + QStringLiteral("/icons_app_icns")), "icon bytes");
        // Four files are the configuration and the three it refers to. Hidden ones are counted
        // too, so a leftover temporary file would show.
        QCOMPARE(QDir(targetDir()).entryList(QDir::Files | QDir::Hidden).size(), 4);
        // Qt keeps permissions as hexadecimal digits for owner, user, group and others. The mask
        // removes the owner digit, and 0x0644 then reads like the octal mode 0644.
        QCOMPARE(QFile::permissions(target()) & 0x0fff, QFileDevice::Permissions(0x0644));
    }

    void absoluteReferences()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString outside = elsewhere.filePath(QStringLiteral("program"));
        writeFile(outside, "outside");
        const QString inside = sourceDir() + QStringLiteral("/logo.png");
        writeFile(inside, "inside");
        writeFile(source(), "<Installer><Run>" + outside.toUtf8() + "</Run><Logo>"
                                + inside.toUtf8() + "</Logo></Installer>");

        trimmedCopyConfigData(source(), target(), QStringList());

        QDomDocument copy;
        QVERIFY(copy.setContent(readFile(target())));
        // A file outside the source directory is still referred to by its absolute path and is not
        // copied, which the count of two files below confirms.
        QCOMPARE(copy.documentElement().firstChildElement(QStringLiteral("Run")).text(), outside);
        // An absolute reference into the source directory is flattened with its whole path, so
        // "/tmp/t/source/logo.png" would become "_tmp_t_source_logo_png". The temporary copy is
        // needed because replace() changes the string it is called on.
        const QString flattened = QString(inside).replace(QRegularExpression(QStringLiteral("[/.:]")),
                                                          QStringLiteral("_"));
        QCOMPARE(copy.documentElement().firstChildElement(QStringLiteral("Logo")).text(), flattened);
        QCOMPARE(readFile(targetDir() + QLatin1Char('/') + flattened), "inside");
        QCOMPARE(QDir(targetDir()).entryList(QDir::Files).size(), 2);
    }

    void removedElementsAreLoggedByName()
    {
        writeFile(source(),
            "<Installer>\n"
            "<RemoteRepositories><Repository><Url>https://repo.example</Url>"
            "<Username>alice</Username><Password>p4ssw0rd</Password></Repository></RemoteRepositories>\n"
            "<RepositoryCategories><RemoteRepositories><Repository><Url>https://extra.example</Url>"
            "<Password>other-pw</Password></Repository></RemoteRepositories></RepositoryCategories>\n"
            "<Name>Product</Name>\n"
            "</Installer>\n");

        s_messages.clear();
        // Put back before the first comparison, because a failing QCOMPARE leaves the function at
        // once and would leave the handler installed for later tests.
        s_previousHandler = qInstallMessageHandler(collectMessages);
        trimmedCopyConfigData(source(), target(),
            { QStringLiteral("RemoteRepositories"), QStringLiteral("RepositoryCategories") });
        qInstallMessageHandler(s_previousHandler);

        const QByteArray copy = readFile(target());
        QCOMPARE(copy, "<Installer>\n    <Name>Product</Name>\n</Installer>\n");
        // The element occurs twice, once at the top and once inside RepositoryCategories, and both
        // removals have to be logged.
        QCOMPARE(s_messages.count(
            QStringLiteral("Removed dom element from target file: \"RemoteRepositories\"")), 2);
        QCOMPARE(s_messages.count(
            QStringLiteral("Removed dom element from target file: \"RepositoryCategories\"")), 1);
        // The removed elements contain passwords, so the log may give an element's name but not
        // its content.
        for (const QString &message : std::as_const(s_messages)) {
            QVERIFY2(!message.contains(QStringLiteral("p4ssw0rd")) && !message.contains(QStringLiteral("other-pw")),
                     qPrintable(message));
        }
    }

    void declaredEncodingIsKept()
    {
        // The byte 0xE9 is an accented e in ISO-8859-1 but is not valid UTF-8 on its own. Finding
        // the same single byte in the target shows that the text was written in the declared
        // encoding and not just labelled with it.
        writeFile(source(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                            "<Installer><Title>Caf\xe9</Title></Installer>\n");
        trimmedCopyConfigData(source(), target(), QStringList());
        QCOMPARE(readFile(target()), "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
                                     "<Installer>\n    <Title>Caf\xe9</Title>\n</Installer>\n");
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("message");

        // Placeholders in braces are filled in by failures(), since the paths are known only at
        // run time. Messages that end in a colon or in "line " go on with details that are not
        // compared.
        QTest::newRow("target exists") << "target exists" << "Cannot copy file \"{source}\" to \"{target}\": ";
        QTest::newRow("source missing") << "source missing" << "Cannot copy file \"{source}\" to \"{target}\": ";
        QTest::newRow("not well-formed") << "not well-formed" << "Error in {source}, line ";
        // Logo and Icon both refer to a/b.png, so the second copy finds a_b_png already there.
        QTest::newRow("same file twice") << "same file twice"
                                         << "Cannot copy file \"{reference}\" to \"{flattened}\".";
        // Two different files, a/b.png and a_b.png, flatten to the same name a_b_png, so the
        // second one must not replace the first.
        QTest::newRow("names coincide") << "names coincide"
                                        << "Cannot copy file \"{other}\" to \"{flattened}\".";
        QTest::newRow("target directory") << "target directory"
                                          << "Cannot create directory \"{directory}\".";
    }

    void failures()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, message);

        const QByteArray original = "<Installer><Name>existing</Name></Installer>";
        QString targetPath = target();
        writeFile(sourceDir() + QStringLiteral("/a/b.png"), "first");
        writeFile(sourceDir() + QStringLiteral("/a_b.png"), "second");
        if (fixture != QLatin1String("source missing"))
            writeFile(source(), "<Installer><Logo>a/b.png</Logo><Icon>a/b.png</Icon></Installer>");
        if (fixture == QLatin1String("target exists"))
            writeFile(target(), original);
        if (fixture == QLatin1String("not well-formed"))
            writeFile(source(), "<Installer><Name>Product</Installer>");
        if (fixture == QLatin1String("names coincide"))
            writeFile(source(), "<Installer><Logo>a/b.png</Logo><Icon>a_b.png</Icon></Installer>");
        if (fixture == QLatin1String("target directory")) {
            // A regular file stands where a parent directory is needed, so blocker/sub cannot be
            // created.
            writeFile(m_dir->filePath(QStringLiteral("blocker")), "a file");
            targetPath = m_dir->filePath(QStringLiteral("blocker/sub/config.xml"));
        }

        // Stays empty if nothing is thrown, and the check on the start of the message then fails.
        QString error;
        try {
            trimmedCopyConfigData(source(), targetPath, QStringList());
        } catch (const Error &e) {
            error = e.message();
        }

        const QString expected = QString(message)
            .replace(QStringLiteral("{source}"), source())
            .replace(QStringLiteral("{target}"), targetPath)
            .replace(QStringLiteral("{reference}"), sourceDir() + QStringLiteral("/a/b.png"))
            .replace(QStringLiteral("{other}"), sourceDir() + QStringLiteral("/a_b.png"))
            .replace(QStringLiteral("{flattened}"), targetDir() + QStringLiteral("/a_b_png"))
            .replace(QStringLiteral("{directory}"), m_dir->filePath(QStringLiteral("blocker/sub")));
        QVERIFY2(error.startsWith(expected), qPrintable(QStringLiteral("%1\nexpected: %2").arg(error, expected)));
        // An existing target has to survive as it was, and the call has to stop before it copies
        // any referenced file.
        if (fixture == QLatin1String("target exists")) {
            QCOMPARE(readFile(target()), original);
            QVERIFY(!QFile::exists(targetDir() + QStringLiteral("/a_b_png")));
        }
        // The source is copied before it is parsed, and after a parse error that plain copy is
        // still there.
        if (fixture == QLatin1String("not well-formed"))
            QCOMPARE(readFile(target()), "<Installer><Name>Product</Installer>");
    }
};

QTEST_GUILESS_MAIN(tst_TrimmedCopyConfigData)

#include "tst_trimmedcopyconfigdata.moc"
