/*
 * Holds and hands out the results that a subclass leaves in the protected members while it solves.
 * Reasons are keyed by component name, so two component objects with the same name share one
 * entry.
 */
#include "calculatorbase.h"

#include "component.h"

namespace Tessel {

CalculatorBase::CalculatorBase(PackageManagerCore *core)
    : m_core(core)
{
}

CalculatorBase::~CalculatorBase() = default;

void CalculatorBase::insertResolution(Component *component, const Resolution resolution,
    const QString &referencedComponent)
{
    const QString name = component->name();
    // The first reason recorded for a component is the one shown.
    if (m_resolutions.contains(name))
        return;
    m_resolutions.insert(name, qMakePair(resolution, referencedComponent));
}

QList<Component *> CalculatorBase::resolvedComponents() const
{
    return m_resolvedComponents;
}

QSet<QString> CalculatorBase::resolvedComponentNames() const
{
    return m_resolvedComponentNames;
}

CalculatorBase::Resolution CalculatorBase::resolutionType(Component *component) const
{
    // A component without a recorded reason reads as Selected, so this answer alone does not show
    // that the component was resolved.
    return m_resolutions.value(component->name(), qMakePair(Selected, QString())).first;
}

QString CalculatorBase::referencedComponent(Component *component) const
{
    return m_resolutions.value(component->name()).second;
}

QString CalculatorBase::error() const
{
    return m_errorString;
}

} // namespace Tessel
