/*
 * Tests three pieces of installer creation: copying a configuration together with the files it
 * names, reading a minimum system version from Mach-O bytes, and finding the executable name of a
 * bundle. The configuration tests write their inputs below source/ in a temporary directory, run
 * the copy into meta/installer-config/ and then inspect the rewritten XML and the list of files
 * there. Mach-O inputs are assembled in memory word by word, so no real macOS binary is needed.
 * The helpers share the temporary directory, which init() replaces, so a row finds nothing left by
 * an earlier one.
 */
#include "archivetestutils.h"
#include "bundleassembly.h"
#include "configurationcopy.h"
#include "errors.h"

#include <QtCore/QBuffer>
#include <QtCore/QtEndian>
#include <QtTest/QtTest>
#include <QtXml/QDomDocument>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// The byte order is fixed by the argument and not by the host: 0x24 becomes 24 00 00 00 by default
// and 00 00 00 24 with bigEndian set.
void appendWord(QByteArray *bytes, quint32 value, bool bigEndian = false)
{
    uchar word[4];
    if (bigEndian)
        qToBigEndian(value, word);
    else
        qToLittleEndian(value, word);
    bytes->append(reinterpret_cast<const char *>(word), 4);
}

// A thin 64-bit Mach-O header with one load command per entry: (command, version).
QByteArray slice(const QList<QPair<quint32, quint32>> &commands, quint32 commandSize = 16)
{
    QByteArray bytes;
    // Eight words make up the 32-byte header. The fifth and sixth announce the number of load
    // commands and their total size in bytes.
    appendWord(&bytes, 0xFEEDFACF);
    appendWord(&bytes, 0x01000007);
    appendWord(&bytes, 3);
    appendWord(&bytes, 2);
    appendWord(&bytes, quint32(commands.size()));
    appendWord(&bytes, quint32(commands.size()) * commandSize);
    appendWord(&bytes, 0);
    appendWord(&bytes, 0);
    for (const auto &command : commands) {
        appendWord(&bytes, command.first);
        appendWord(&bytes, commandSize);
        appendWord(&bytes, command.second);
        // The three words before take 12 bytes and zeros fill the rest, 4 of them for a size of
        // 16. With a size of 0 the 12 bytes are still written but announce 0, which makes the
        // damaged command.
        bytes.append(QByteArray(qMax<int>(0, int(commandSize) - 12), '\0'));
    }
    return bytes;
}

// A universal file as stored on disk (big-endian header) holding the slices at 4096-byte steps.
QByteArray universal(const QList<QByteArray> &slices)
{
    QByteArray bytes;
    // The header takes 8 bytes plus 20 for each slice, so 48 bytes for two slices.
    appendWord(&bytes, 0xCAFEBABE, true);
    appendWord(&bytes, quint32(slices.size()), true);
    for (int i = 0; i < slices.size(); ++i) {
        appendWord(&bytes, 0x01000007, true);
        appendWord(&bytes, 3, true);
        appendWord(&bytes, quint32(4096 * (i + 1)), true);
        appendWord(&bytes, quint32(slices.at(i).size()), true);
        // The alignment is given as a power of two: 2^12 is 4096, the step between the slices.
        appendWord(&bytes, 12, true);
    }
    for (int i = 0; i < slices.size(); ++i) {
        // Pads up to the offset announced in the header: for two slices the first gap is 4096 - 48
        // = 4048 bytes. A slice may not exceed 4096 bytes, or the next one would miss its offset.
        bytes.append(QByteArray(4096 * (i + 1) - bytes.size(), '\0'));
        bytes.append(slices.at(i));
    }
    return bytes;
}

constexpr quint32 scMinMacOS = 0x24;
constexpr quint32 scBuildVersion = 0x32;

} // namespace

// The parts of installer creation with rules of their own: the configuration copy and the
// minimum system version of a base executable.
class tst_PackforgeParts : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString source(const QString &relative = QString()) const
    {
        return m_dir->filePath(QLatin1String("source/") + relative);
    }
    QString target(const QString &relative = QString()) const
    {
        return m_dir->filePath(QLatin1String("meta/installer-config/") + relative);
    }

    // The elements become direct children of the root, where text() looks for them. An error
    // thrown by the copy passes through to the test function, and productImages() relies on that.
    void copy(const QByteArray &elements)
    {
        writeFile(source(QStringLiteral("config.xml")), "<?xml version=\"1.0\"?>\n<Installer>\n" + elements
            + "</Installer>\n");
        TesselTools::PackforgeArgs args;
        args.configFile = source(QStringLiteral("config.xml"));
        // target() without a name ends in a slash, which is cut off here.
        TesselTools::copyConfigData(args, target().chopped(1));
    }

    // QDomElement::text() joins the text of nested elements too, so asking for Wizard or
    // ProductImages gives the text of the element deep inside. An absent tag gives an empty
    // string.
    QString text(const QString &tag) const
    {
        QDomDocument document;
        document.setContent(readFile(target(QStringLiteral("config.xml"))));
        return document.documentElement().firstChildElement(tag).text();
    }

    // Hidden files are included so that a stray one is noticed, and sorting by name allows
    // comparison with a literal list.
    QStringList copiedFiles() const
    {
        return QDir(target()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

private slots:
    void init()
    {
        // Assigning a new directory also deletes the previous one with its contents.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Slashes and dots of a copied path become underscores, so images/logo.png is stored flat as
    // images_logo_png. The icon is named without its suffix, and its @2x variant travels along
    // although the configuration never mentions it.
    void namedFilesTravel()
    {
        writeFile(source(QStringLiteral("images/logo.png")), "logo");
        writeFile(source(QStringLiteral("icons/setup.icns")), "icon");
        writeFile(source(QStringLiteral("icons/setup@2x.icns")), "icon 2x");
        writeFile(source(QStringLiteral("style.qss")), "style");
        writeFile(m_dir->filePath(QStringLiteral("outside.png")), "outside");
        writeFile(m_dir->filePath(QStringLiteral("secret.icns")), "outside icon");
        const QByteArray absoluteOutside = m_dir->filePath(QStringLiteral("outside.png")).toUtf8();

        // Background names a folder that exists in the source, so its value has to stay unchanged
        // and nothing is copied for it.
        copy("<Logo>images/logo.png</Logo>\n<InstallerApplicationIcon>icons/setup</InstallerApplicationIcon>\n"
             "<StyleSheet>style.qss</StyleSheet>\n<Watermark>../outside.png</Watermark>\n"
             "<Banner>" + absoluteOutside + "</Banner>\n<Background>images</Background>\n"
             "<Wizard><Nested>../outside.png</Nested></Wizard>\n");

        QCOMPARE(text(QStringLiteral("Logo")), QStringLiteral("images_logo_png"));
        QCOMPARE(text(QStringLiteral("InstallerApplicationIcon")), QStringLiteral("icons_setup"));
        QCOMPARE(text(QStringLiteral("StyleSheet")), QStringLiteral("style_qss"));
        // Files outside the configuration's folder stay where they are, named as before.
        QCOMPARE(text(QStringLiteral("Watermark")), QStringLiteral("../outside.png"));
        QCOMPARE(text(QStringLiteral("Banner")), QString::fromUtf8(absoluteOutside));
        QCOMPARE(text(QStringLiteral("Wizard")), QStringLiteral("../outside.png"));
        QCOMPARE(text(QStringLiteral("Background")), QStringLiteral("images"));

        QCOMPARE(copiedFiles(), (QStringList { "config.xml", "icons_setup.icns", "icons_setup@2x.icns",
            "images_logo_png", "style_qss" }));
        QCOMPARE(readFile(target(QStringLiteral("icons_setup@2x.icns"))), QByteArray("icon 2x"));
        // The digits are hexadecimal flags: 0x0644 is read and write for the user, read for the
        // group and others. The mask drops the separate owner flags in 0xf000.
        QCOMPARE(QFile::permissions(target(QStringLiteral("config.xml"))) & 0x0fff, QFileDevice::Permissions(0x0644));
    }

    void iconOutsideIsNotCopied()
    {
        // The file exists, so a copy that skips it does so because of its location and not because
        // it was not found.
        writeFile(m_dir->filePath(QStringLiteral("secret.icns")), "outside icon");
        copy("<InstallerApplicationIcon>../secret</InstallerApplicationIcon>\n");
        QCOMPARE(text(QStringLiteral("InstallerApplicationIcon")), QStringLiteral("../secret"));
        QCOMPARE(copiedFiles(), QStringList { "config.xml" });
    }

    void productImages_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("error");

        QTest::newRow("stored under the flattened name") << QByteArray("images/shot.png") << QString();
        QTest::newRow("missing file fails")
            << QByteArray("images/none.png") << QStringLiteral("Cannot copy the Image file from ");
        QTest::newRow("path out of the folder fails")
            << QByteArray("../shot.png") << QStringLiteral("Cannot copy the Image file \"../shot.png\": it is not "
                                                           "a relative path inside ");
    }

    void productImages()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, error);

        writeFile(source(QStringLiteral("images/shot.png")), "shot");
        writeFile(source(QStringLiteral("images/shot@2x.png")), "shot 2x");
        // A real file at the end of the climbing path, so the third row cannot fail merely because
        // nothing is there.
        writeFile(m_dir->filePath(QStringLiteral("shot.png")), "outside");
        try {
            copy("<ProductImages><ProductImage><Image>" + image + "</Image></ProductImage></ProductImages>\n");
            QVERIFY2(error.isEmpty(), "the copy did not fail");
        } catch (const Tessel::Error &e) {
            QVERIFY2(!error.isEmpty() && e.message().startsWith(error), qPrintable(e.message()));
            // Joined to the target folder, ../shot.png would have landed here.
            QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("meta/shot.png"))));
            return;
        }
        QCOMPARE(text(QStringLiteral("ProductImages")), QStringLiteral("images_shot_png"));
        // The variant is looked for under the rewritten name only.
        QCOMPARE(copiedFiles(), (QStringList { "config.xml", "images_shot_png" }));
    }

    // A version word holds the major number in its upper half, then one byte each for minor and
    // patch: 0x0A0D00 is 10.13 and 0x0C0102 is 12.1.2.
    void minimumSystemVersion_data()
    {
        QTest::addColumn<QByteArray>("binary");
        QTest::addColumn<QString>("version");

        QTest::newRow("universal: the lowest slice wins")
            << universal({ slice({ { scMinMacOS, 0x0A0D00 } }), slice({ { scMinMacOS, 0x0A0900 } }) }) << "10.9";
        QTest::newRow("single slice, trailing zeros dropped") << slice({ { scMinMacOS, 0x0B0000 } }) << "11";
        // Command 0x25 supplies the version as well. The build-version command after it holds 10,
        // which would win as the lowest if it counted.
        QTest::newRow("patch level kept") << slice({ { 0x25, 0x0C0102 }, { scBuildVersion, 0x0A0000 } })
                                          << "12.1.2";
        QTest::newRow("build-version command only") << slice({ { scBuildVersion, 0x0B0000 } }) << "";
        // The first slice alone would give 10.13, yet one damaged command in the second has to
        // empty the whole result.
        QTest::newRow("command of size 0 discards every slice")
            << universal({ slice({ { scMinMacOS, 0x0A0D00 } }), slice({ { scMinMacOS, 0x0A0900 } }, 0) }) << "";
        // 40 bytes end after the command's number and size, just before its version word.
        QTest::newRow("short read") << slice({ { scMinMacOS, 0x0A0D00 } }).left(40) << "";
        QTest::newRow("not Mach-O") << readFile(QStringLiteral(PIVRA_EXECUTABLE)).left(4096) << "";
    }

    void minimumSystemVersion()
    {
        QFETCH(QByteArray, binary);
        QFETCH(QString, version);
        QBuffer buffer(&binary);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QCOMPARE(TesselTools::readMinimumSystemVersion(&buffer), version);
    }

    void bundleExecutableName()
    {
        const QString plist = m_dir->filePath(QStringLiteral("Info.plist"));
        // The first string value equals the wanted key's name, so a plain text search would stop
        // at the wrong place.
        writeFile(plist, "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
                         "\t<key>CFBundleName</key>\n\t<string>CFBundleExecutable</string>\n"
                         "\t<key>CFBundleExecutable</key>\n\t<string>Runner</string>\n</dict>\n</plist>\n");
        QCOMPARE(TesselTools::bundleExecutableName(plist, QStringLiteral("Base")), QStringLiteral("Runner"));
        writeFile(plist, "<plist><dict><key>CFBundleName</key><string>X</string></dict></plist>");
        QCOMPARE(TesselTools::bundleExecutableName(plist, QStringLiteral("Base")), QStringLiteral("Base"));
        QCOMPARE(TesselTools::bundleExecutableName(m_dir->filePath(QStringLiteral("none")), QStringLiteral("Base")),
            QStringLiteral("Base"));
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_PackforgeParts)

#include "tst_packforgeparts.moc"
