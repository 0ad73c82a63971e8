/*
 * Checks how a locale is chosen from configured catalogues, a language option and the user's
 * interface languages, and which translations are active afterwards. Each choice gets a QObject
 * that becomes the parent of the translators installed for it: counting its QTranslator children
 * tells how many catalogues were loaded, and translating a known text tells which language
 * answers. Installed translators act on the whole application, so the owners are locals whose end
 * removes them before the next test.
 */
#include <QtTest/QtTest>

#include "localechoice.h"

class tst_LocaleChoice : public QObject
{
    Q_OBJECT

    static int translators(const QObject &owner) { return owner.findChildren<QTranslator *>().size(); }
    // translate() gives back the source text when no translator has it, so "Cancel" alone can't
    // tell English from nothing loaded; the tests check the translator count too.
    static QString cancelText() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }
    static QString versionText()
    {
        return QCoreApplication::translate("CommandLineParser", "Displays version information.");
    }

private slots:
    void compiledInCatalogues()
    {
        const QStringList languages { "ar", "ca", "da", "de", "en", "es", "fr", "hr", "hu", "it", "ja", "ko",
            "pl", "pt_BR", "pt_PT", "ru", "sv", "zh_CN" };
        QStringList expected;
        for (const QString &language : languages)
            expected << "orvo_" + language + ".qm" << "qt_" + language + ".qm";
        // QCOMPARE compares lists in order and entryList() sorts by name, so the 36 names built in
        // pairs need sorting too.
        expected.sort();
        QCOMPARE(QDir(":/translations").entryList(QDir::Files, QDir::Name), expected);

        for (const QString &name : std::as_const(expected)) {
            QTranslator translator;
            QVERIFY2(translator.load(name, ":/translations"), qPrintable(name));
            // Debian's catalogues only name others; the merged ones carry the texts themselves.
            QVERIFY2(name.startsWith("orvo_") || name == "qt_en.qm" || !translator.isEmpty(), qPrintable(name));
        }
    }

    void languageOption()
    {
        QObject owner;
        const QLocale chosen = LocaleChoice::chooseLocale({}, "de", { "fr-FR" }, &owner);
        QCOMPARE(chosen.name(), QString("de_DE"));
        QCOMPARE(translators(owner), 2);
        QCOMPARE(cancelText(), QString("Abbrechen"));
        QCOMPARE(versionText(), QString("Zeigt Versionsinformationen an."));
    }

    void languageWithoutCatalogue()
    {
        QObject owner;
        // ignoreMessage() also fails the test if the warning doesn't come, and has to be set up
        // before the call that prints it.
        QTest::ignoreMessage(QtWarningMsg, "Could not load Qt translation for language \"Finnish\"");
        const QLocale chosen = LocaleChoice::chooseLocale({}, "fi", { "de-DE" }, &owner);
        QCOMPARE(chosen.language(), QLocale::English);
        QCOMPARE(translators(owner), 0);
        QCOMPARE(cancelText(), QString("Cancel"));
    }

    void userInterfaceLanguages()
    {
        QObject owner;
        QTest::ignoreMessage(QtWarningMsg, "Could not load Qt translation for language \"Finnish\"");
        // Finnish has no catalogue and is passed over; de-AT is served by the "de" catalogues but
        // keeps its territory, hence de_AT.
        const QLocale chosen = LocaleChoice::chooseLocale({}, QString(), { "fi-FI", "de-AT", "fr-FR" }, &owner);
        QCOMPARE(chosen.name(), QString("de_AT"));
        QCOMPARE(translators(owner), 2);
        QCOMPARE(cancelText(), QString("Abbrechen"));
    }

    void englishFirst()
    {
        QObject owner;
        const QLocale chosen = LocaleChoice::chooseLocale({}, QString(), { "en-GB", "de-DE" }, &owner);
        QCOMPARE(chosen.name(), QString("en_GB"));
        QCOMPARE(translators(owner), 2);
        QCOMPARE(cancelText(), QString("Cancel"));
    }

    void configuredCataloguesWin()
    {
        QObject owner;
        // One configured catalogue loads, so there is one translator instead of two, and the
        // locale follows its name rather than the "fr" option.
        const QLocale chosen = LocaleChoice::chooseLocale({ "orvo_de", "missing_fr" }, "fr", {}, &owner);
        QCOMPARE(chosen.name(), QString("de_DE"));
        QCOMPARE(translators(owner), 1);
        QCOMPARE(versionText(), QString("Zeigt Versionsinformationen an."));

        QObject other;
        // Nothing loads here, yet the name's "_pl" ending still decides the language.
        QCOMPARE(LocaleChoice::chooseLocale({ "missing_pl" }, QString(), {}, &other).language(), QLocale::Polish);
        QCOMPARE(translators(other), 0);
    }

    void translatorsEndWithTheirOwner()
    {
        {
            QObject owner;
            QVERIFY(LocaleChoice::localeFound(QLocale("de"), &owner));
            QCOMPARE(cancelText(), QString("Abbrechen"));
        }
        QCOMPARE(cancelText(), QString("Cancel"));
    }
};

QTEST_GUILESS_MAIN(tst_LocaleChoice)
#include "tst_localechoice.moc"
