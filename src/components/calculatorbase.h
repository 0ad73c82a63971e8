/*
 * Splits a calculation between a subclass, which implements solve() and solveComponent() and words
 * the reasons in resolutionText(), and this base, which keeps the results and returns them by
 * value.
 */
#ifndef TESSEL_CALCULATORBASE_H
#define TESSEL_CALCULATORBASE_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace Tessel {

class Component;
class PackageManagerCore;

// The result of one install or uninstall calculation: the components in resolution
// order, their names, an error text and why each component joined.
class CalculatorBase
{
public:
    enum Resolution {
        Selected = 0,
        Replaced,
        VirtualDependent,
        Dependent,
        Automatic,
        Resolved,
        SelectedByAlias
    };

    explicit CalculatorBase(PackageManagerCore *core);
    virtual ~CalculatorBase();

    virtual bool solve(const QList<Component *> &components) = 0;
    virtual QString resolutionText(Component *component) const = 0;

    void insertResolution(Component *component, const Resolution resolution,
        const QString &referencedComponent = QString());

    QList<Component *> resolvedComponents() const;
    QSet<QString> resolvedComponentNames() const;
    Resolution resolutionType(Component *component) const;
    QString referencedComponent(Component *component) const;
    QString error() const;

protected:
    virtual bool solveComponent(Component *component, const QString &version = QString()) = 0;

    PackageManagerCore *m_core;
    QString m_errorString;
    QList<Component *> m_resolvedComponents;
    // Nothing in the base keeps this in step with m_resolvedComponents: a subclass that adds to
    // one has to add to the other.
    QSet<QString> m_resolvedComponentNames;
    // Component name to its reason and the referenced component's name, which is empty when
    // insertResolution() was given none.
    QHash<QString, QPair<Resolution, QString>> m_resolutions;
};

} // namespace Tessel

#endif // TESSEL_CALCULATORBASE_H
