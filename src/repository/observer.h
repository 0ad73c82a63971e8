#ifndef TESSEL_OBSERVER_H
#define TESSEL_OBSERVER_H

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Tessel {

// What a file task reports through its future for one transfer.
class Observer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Observer)

public:
    Observer() = default;
    ~Observer() override = default;

    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

} // namespace Tessel

#endif // TESSEL_OBSERVER_H
