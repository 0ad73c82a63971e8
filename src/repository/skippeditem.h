#ifndef TESSEL_SKIPPEDITEM_H
#define TESSEL_SKIPPEDITEM_H

#include "filetaskitem.h"

#include <QtCore/QString>

namespace Tessel {

// A repository description that could not be fetched: the download task went on
// without it, and its reason is kept for the failure that may follow.
struct SkippedItem
{
    FileTaskItem item;
    QString reason;
    // The one warning for it, in the words of its cause.
    QString text;
};

} // namespace Tessel

#endif // TESSEL_SKIPPEDITEM_H
