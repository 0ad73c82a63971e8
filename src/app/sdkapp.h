#ifndef SDKAPP_H
#define SDKAPP_H

#include "errors.h"
#include "startupsequence.h"

#include <exception>

// The application object of every run, over the toolkit's application class: QApplication
// for the graphical front end, QCoreApplication for the console and the helper server.
template<class T>
class SDKApp : public T
{
public:
    SDKApp(int &argc, char **argv)
        : T(argc, argv)
        , m_startup(argc, argv)
    {
    }
    ~SDKApp() override = default;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const Tessel::Error &error) {
            m_startup.eventDispatchFailed(error.message().toLocal8Bit());
        } catch (const std::exception &error) {
            m_startup.eventDispatchFailed(QByteArray(error.what()));
        } catch (...) {
            m_startup.eventDispatchFailed(QByteArray());
        }
        return false;
    }

    bool init(QString &errorMessage) { return m_startup.init(errorMessage); }
    QString controlScript() const { return m_startup.controlScript(); }

    Tessel::PackageManagerCore *packageManagerCore() const { return m_startup.packageManagerCore(); }
    const CommandLineParser &parser() const { return m_startup.parser(); }

private:
    StartupSequence m_startup;
};

#endif // SDKAPP_H
