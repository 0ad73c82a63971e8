#ifndef TESSEL_ABSTRACTTASKDATA_H
#define TESSEL_ABSTRACTTASKDATA_H

#include <QtCore/QHash>
#include <QtCore/QVariant>

namespace Tessel {

// Keys of the values a file task item or result carries; the numbers are fixed.
enum TaskRole {
    Checksum = 0,
    TaskItem = 1,
    SourceFile = 2,
    TargetFile = 3,
    Name = 4,
    DisplayName = 5,
    Authenticator = 13,
    // The most bytes a download may bring (a 64-bit count, negative for no limit); without it
    // the downloader's limit for the kind of file holds.
    SizeLimit = 14,
    UserRole = 1000
};

// Values by role; copies share the table until one side changes it.
class AbstractTaskData
{
public:
    AbstractTaskData() = default;
    AbstractTaskData(const AbstractTaskData &) = default;
    AbstractTaskData &operator=(const AbstractTaskData &) = default;
    virtual ~AbstractTaskData() = 0;

    QVariant value(int role) const { return m_data.value(role); }
    void insert(int role, const QVariant &value) { m_data.insert(role, value); }

private:
    QHash<int, QVariant> m_data;
};

inline AbstractTaskData::~AbstractTaskData() = default;

} // namespace Tessel

#endif // TESSEL_ABSTRACTTASKDATA_H
