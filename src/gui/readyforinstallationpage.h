#ifndef TESSEL_READYFORINSTALLATIONPAGE_H
#define TESSEL_READYFORINSTALLATIONPAGE_H

#include "packagemanagerpage.h"

namespace Tessel {

class ReadyForInstallationPagePrivate;

// The summary before the run; its commit button names the action.
class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReadyForInstallationPage)

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);
    ~ReadyForInstallationPage() override;

protected:
    void entering() override;
    void leaving() override;

private:
    ReadyForInstallationPagePrivate *const d;
};

} // namespace Tessel

#endif // TESSEL_READYFORINSTALLATIONPAGE_H
