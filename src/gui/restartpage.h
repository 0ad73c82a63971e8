#ifndef TESSEL_RESTARTPAGE_H
#define TESSEL_RESTARTPAGE_H

#include "packagemanagerpage.h"

namespace Tessel {

// Behind the maintenance tool's "Restart": starts the wizard over.
class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RestartPage)

public:
    explicit RestartPage(PackageManagerCore *core);

    int nextId() const override;

Q_SIGNALS:
    void restart();

protected:
    void entering() override;
    void leaving() override;
};

} // namespace Tessel

#endif // TESSEL_RESTARTPAGE_H
