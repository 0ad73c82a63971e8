#ifndef TESSEL_GENERICFACTORY_H
#define TESSEL_GENERICFACTORY_H

#include <QtCore/QHash>
#include <QtCore/QList>

#include <utility>

// Registry from a key to a function that builds a new product. Filled while
// the deriving factory is constructed and only read afterwards, so create()
// may run on several threads at once.
template <typename BASE, typename IDENTIFIER, typename... ARGUMENTS>
class GenericFactory
{
public:
    using FactoryFunction = BASE *(*)(ARGUMENTS...);

    GenericFactory() = default;
    virtual ~GenericFactory() = default;

    template <typename T>
    void registerProduct(const IDENTIFIER &id)
    {
        m_hash.insert(id, &GenericFactory::create<T>);
    }

    template <typename T>
    static BASE *create(ARGUMENTS... args)
    {
        return new T(std::forward<ARGUMENTS>(args)...);
    }

    // The caller owns the result; null for an unknown key.
    BASE *create(const IDENTIFIER &id, ARGUMENTS... args) const
    {
        const auto it = m_hash.constFind(id);
        if (it == m_hash.constEnd())
            return nullptr;
        return (*it)(std::forward<ARGUMENTS>(args)...);
    }

    bool isRegistered(const IDENTIFIER &id) const
    {
        return m_hash.contains(id);
    }

    QList<IDENTIFIER> registeredKeys() const
    {
        return m_hash.keys();
    }

private:
    QHash<IDENTIFIER, FactoryFunction> m_hash;
};

#endif // TESSEL_GENERICFACTORY_H
