/*
 * Drives UpdatesXmlReader over documents held in memory and checks the texts it returns, its depth
 * limit and where it stands after each kind of read. readChildren() carries the walk for the table
 * tests: open the root, step to a child, use it up, and ask for an error at the end.
 * descendantsAndSkip() makes its calls one by one, to check the position between them.
 */
#include <QtCore/QBuffer>
#include <QtTest/QtTest>

#include "updatesxmlreader.h"

using namespace LumoUpdater;

// Walks a whole document the way the description readers do: the root's children read as
// text in the given mode, but those named "a", which are skipped; returns the texts, or the
// error.
static QStringList readChildren(const QByteArray &content, UpdatesXmlReader::TextMode mode)
{
    // The reader works on a pointer to this buffer, so the buffer is declared first and outlives
    // it.
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    UpdatesXmlReader reader(&buffer);
    QStringList texts;
    if (reader.readRoot()) {
        // Each child is used up by skipElement() or readText() before the next step, so the walk
        // stays among the children of the root.
        while (reader.readNextChild()) {
            if (reader.name() == QLatin1String("a"))
                reader.skipElement();
            else
                texts.append(reader.readText(mode));
        }
    }
    // The loop also ends on an error, so this has to be asked afterwards. Texts collected up to
    // then are thrown away, and the caller sees the error alone.
    if (reader.hasError())
        return { QLatin1String("error: ") + reader.errorString() };
    return texts;
}

static QByteArray nested(int levels, const QByteArray &inner = "x")
{
    return QByteArray("<a>").repeated(levels) + inner + QByteArray("</a>").repeated(levels);
}

class tst_UpdatesXmlReader : public QObject
{
    Q_OBJECT

private slots:
    // Many elements read before the deep one: the count of open elements stays exact
    // through every way of reading, so the bound falls at the same depth anywhere.
    void depthBound_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("refused");

        // Three children repeated 500 times give 1500 texts. The nested elements after them are
        // named a, so they are skipped and add none.
        const QByteArray many = QByteArray("<t>text</t><e/><t>a<!--c-->b</t>").repeated(500);
        for (const int mode : { UpdatesXmlReader::TextOnly, UpdatesXmlReader::AllText }) {
            const char *const name = mode == UpdatesXmlReader::TextOnly ? "text only" : "all text";
            // The root and 31 nested elements make 32 levels and pass; one more in the next row is
            // refused.
            QTest::addRow("%s: 32 levels in all", name) << QByteArray("<r>" + many + nested(31) + "</r>") << mode << false;
            QTest::addRow("%s: 33 levels", name) << QByteArray("<r>" + many + nested(32) + "</r>") << mode << true;
        }
        // The cast is needed because the column is declared as int, and QTest requires the type of
        // the data to match it.
        QTest::newRow("100000 levels")
            << QByteArray("<r>" + many + nested(100000) + "</r>") << int(UpdatesXmlReader::AllText) << true;
        // Here the root itself is named a and counts as the first of the 40 levels.
        QTest::newRow("deep root") << nested(40) << int(UpdatesXmlReader::AllText) << true;
    }

    void depthBound()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, refused);
        const QStringList texts = readChildren(content, UpdatesXmlReader::TextMode(mode));
        if (refused) {
            QCOMPARE(texts, QStringList { QLatin1String("error: Elements nested deeper than 32 levels.") });
        } else {
            QCOMPARE(texts.size(), 1500);
            QCOMPARE(texts.mid(0, 3), QStringList({ "text", "", "ab" }));
        }
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("textOnly");
        QTest::addColumn<QStringList>("allText");

        QTest::newRow("plain, entity, CDATA, comment")
            << QByteArray("<r><p>x &amp; y</p><b><![CDATA[<c>]]><!--n--> z</b></r>")
            << QStringList { "x & y", "<c> z" } << QStringList { "x & y", "<c> z" };
        // TextOnly refuses the first child element. AllText joins the text of all levels in
        // document order, so 1, 2, 3 and 4 become 1234.
        QTest::newRow("child elements")
            << QByteArray("<r><p>1<b>2<c>3</c></b>4</p><d>5</d></r>")
            << QStringList { "error: Expected character data." } << QStringList { "1234", "5" };
        // The first child was read without trouble, yet its text is not returned: the later
        // mismatch turns the whole result into the error.
        QTest::newRow("broken after the text")
            << QByteArray("<r><p>1</p><b>2</c></r>")
            << QStringList { "error: Opening and ending tag mismatch." }
            << QStringList { "error: Opening and ending tag mismatch." };
    }

    void text()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, textOnly);
        QFETCH(QStringList, allText);
        QCOMPARE(readChildren(content, UpdatesXmlReader::TextOnly), textOnly);
        QCOMPARE(readChildren(content, UpdatesXmlReader::AllText), allText);
    }

    // Descendants at any depth, then the reader stands at the element's end: the walk goes
    // on with its next sibling.
    void descendantsAndSkip()
    {
        QBuffer buffer;
        buffer.setData("<r><s><x>no</x></s><l><a><x>1</x></a><x>2</x><b><c><x>3</x></c></b></l><t>after</t></r>");
        buffer.open(QIODevice::ReadOnly);
        UpdatesXmlReader reader(&buffer);
        QVERIFY(reader.readRoot());
        QVERIFY(reader.readNextChild());
        QCOMPARE(reader.name(), QLatin1String("s"));
        // Skipping passes over the x inside s, so its text must not turn up among those found
        // below.
        reader.skipElement();
        QVERIFY(reader.readNextChild());
        QCOMPARE(reader.name(), QLatin1String("l"));
        QStringList found;
        // The callback reads the x it is called for up to its end tag, and the search goes on from
        // there. It finds x two levels down, directly in l, and three levels down.
        reader.readDescendants(QLatin1String("x"), [&] { found.append(reader.readText()); });
        QCOMPARE(found, QStringList({ "1", "2", "3" }));
        QVERIFY(reader.readNextChild());
        QCOMPARE(reader.readText(), QLatin1String("after"));
        // A false result may mean the end of the root or an error, hence the check of hasError()
        // after it.
        QVERIFY(!reader.readNextChild());
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }
};

QTEST_GUILESS_MAIN(tst_UpdatesXmlReader)
#include "tst_updatesxmlreader.moc"
