/*
 * Checks a factory that maps string keys to product types and passes a string and an int on to the
 * chosen type's constructor. Two local types with the same constructor differ in kind(), so the
 * tests can tell which type a key produced. Products are held in a unique_ptr, which deletes them
 * when the test function ends.
 */
#include <QtTest/QtTest>

#include "genericfactory.h"

namespace {

struct Product
{
    // Needs to be virtual, since Apple and Pear objects are deleted through a unique_ptr<Product>.
    virtual ~Product() = default;
    virtual QString kind() const = 0;
    QString name;
    int number = 0;
};

struct Apple : Product
{
    Apple(const QString &n, int i) { name = n; number = i; }
    QString kind() const override { return QLatin1String("apple"); }
};

struct Pear : Product
{
    Pear(const QString &n, int i) { name = n; number = i; }
    QString kind() const override { return QLatin1String("pear"); }
};

using Factory = GenericFactory<Product, QString, QString, int>;

} // namespace

class tst_GenericFactory : public QObject
{
    Q_OBJECT

private slots:
    void createByKey()
    {
        Factory factory;
        QVERIFY(!factory.create(QLatin1String("Apple"), QLatin1String("x"), 1)); // empty registry
        factory.registerProduct<Apple>(QLatin1String("Apple"));
        factory.registerProduct<Pear>(QLatin1String("Pear"));

        std::unique_ptr<Product> apple(factory.create(QLatin1String("Apple"), QLatin1String("red"), 7));
        QVERIFY(apple);
        QCOMPARE(apple->kind(), QLatin1String("apple"));
        QCOMPARE(apple->name, QLatin1String("red"));
        QCOMPARE(apple->number, 7);

        QVERIFY(!factory.create(QLatin1String("apple"), QLatin1String("red"), 7)); // keys are case-sensitive
        QVERIFY(factory.isRegistered(QLatin1String("Pear")));
        QVERIFY(!factory.isRegistered(QLatin1String("pear")));

        // Called on the class with the type as template argument, so no registry and no key take
        // part.
        std::unique_ptr<Product> direct(Factory::create<Pear>(QLatin1String("green"), 2));
        QCOMPARE(direct->kind(), QLatin1String("pear"));
        QCOMPARE(direct->number, 2);
    }

    void laterRegistrationReplaces()
    {
        Factory factory;
        factory.registerProduct<Apple>(QLatin1String("Fruit"));
        factory.registerProduct<Pear>(QLatin1String("Fruit"));
        // Registering "Fruit" twice leaves one key, and the Pear registered last is what create()
        // makes.
        QCOMPARE(factory.registeredKeys(), QList<QString> { QLatin1String("Fruit") });
        std::unique_ptr<Product> fruit(factory.create(QLatin1String("Fruit"), QString(), 0));
        QCOMPARE(fruit->kind(), QLatin1String("pear"));
    }
};

QTEST_GUILESS_MAIN(tst_GenericFactory)
#include "tst_genericfactory.moc"
