/*
 * Forwards the archive interface to a LibArchiveWrapperPrivate, which decides for each operation
 * whether this process or the helper does the work. The two progress signals travel the other way,
 * from the private object to this one. No state is kept here besides the pointer, so both
 * constructors only differ in whether a file name is set at once.
 */
#include "libarchivewrapper.h"
#include "libarchivewrapper_p.h"

#include "archivefactory.h"

namespace Tessel {

LibArchiveWrapper::LibArchiveWrapper(const QString &filename, QObject *parent)
    : AbstractArchive(parent)
    , d(new LibArchiveWrapperPrivate(filename))
{
    // A direct connection passes the signal on within the emitting thread, before the private
    // object goes on with its work.
    connect(d.get(), &LibArchiveWrapperPrivate::currentEntryChanged, this,
        &LibArchiveWrapper::currentEntryChanged, Qt::DirectConnection);
    connect(d.get(), &LibArchiveWrapperPrivate::completedChanged, this,
        &LibArchiveWrapper::completedChanged, Qt::DirectConnection);
}

LibArchiveWrapper::LibArchiveWrapper(QObject *parent)
    : AbstractArchive(parent)
    , d(new LibArchiveWrapperPrivate)
{
    connect(d.get(), &LibArchiveWrapperPrivate::currentEntryChanged, this,
        &LibArchiveWrapper::currentEntryChanged, Qt::DirectConnection);
    connect(d.get(), &LibArchiveWrapperPrivate::completedChanged, this,
        &LibArchiveWrapper::completedChanged, Qt::DirectConnection);
}

// Defined here because unique_ptr needs the complete private class to delete it, and the public
// header only declares it.
LibArchiveWrapper::~LibArchiveWrapper() = default;

bool LibArchiveWrapper::open(QIODevice::OpenMode mode)
{
    return d->open(mode);
}

void LibArchiveWrapper::close()
{
    d->close();
}

void LibArchiveWrapper::setFilename(const QString &filename)
{
    d->setFilename(filename);
}

QString LibArchiveWrapper::errorString() const
{
    return d->errorString();
}

bool LibArchiveWrapper::extract(const QString &dirPath)
{
    // A total of 0 stands for unknown and has the files counted.
    return d->extract(dirPath, 0);
}

bool LibArchiveWrapper::extract(const QString &dirPath, quint64 totalFiles)
{
    return d->extract(dirPath, totalFiles);
}

bool LibArchiveWrapper::create(const QStringList &data)
{
    return d->create(data);
}

QList<ArchiveEntry> LibArchiveWrapper::list()
{
    return d->list();
}

bool LibArchiveWrapper::isSupported()
{
    return d->isSupported();
}

bool LibArchiveWrapper::hasEntries()
{
    return d->hasEntries();
}

void LibArchiveWrapper::setCompressionLevel(AbstractArchive::CompressionLevel level)
{
    d->setCompressionLevel(level);
}

void LibArchiveWrapper::cancel()
{
    d->cancel();
}

void LibArchiveWrapper::registerInArchiveFactory()
{
    ArchiveFactory::instance().registerLibArchiveHandler<LibArchiveWrapper>();
}

} // namespace Tessel
