#ifndef TESSEL_LIBARCHIVEWRAPPER_H
#define TESSEL_LIBARCHIVEWRAPPER_H

#include "abstractarchive.h"

#include <memory>

namespace Tessel {

class LibArchiveWrapperPrivate;

// The archive handler the factory hands out. Archives are read and written in
// this process, except while the privileged helper is active: then an
// extraction is written by the helper, which this side feeds with the
// archive's bytes, and a creation runs in the helper.
class LibArchiveWrapper : public AbstractArchive
{
    Q_OBJECT
    Q_DISABLE_COPY(LibArchiveWrapper)

public:
    LibArchiveWrapper(const QString &filename, QObject *parent = nullptr);
    explicit LibArchiveWrapper(QObject *parent = nullptr);
    ~LibArchiveWrapper() override;

    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    void setFilename(const QString &filename) override;

    QString errorString() const override;

    bool extract(const QString &dirPath) override;
    bool extract(const QString &dirPath, quint64 totalFiles) override;
    bool create(const QStringList &data) override;
    QList<ArchiveEntry> list() override;
    bool isSupported() override;
    // True when the archive holds an entry; reads no further than the first header, here.
    bool hasEntries();

    void setCompressionLevel(Tessel::AbstractArchive::CompressionLevel level) override;

    // Makes the archive factory hand out this handler; called once at start-up.
    static void registerInArchiveFactory();

public Q_SLOTS:
    void cancel() override;

private:
    std::unique_ptr<LibArchiveWrapperPrivate> d;
};

} // namespace Tessel

#endif // TESSEL_LIBARCHIVEWRAPPER_H
