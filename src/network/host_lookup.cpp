#include "network/host_lookup.h"

#include <QHostInfo>
#include <QObject>

#include <utility>

namespace {

// Receives one lookup's answer. A child of the lookup's context, so the
// answer is not delivered once the context is gone.
class Answer final : public QObject {
    Q_OBJECT
public:
    Answer(QObject* context, std::function<void(const QList<QHostAddress>&)> done)
        : QObject(context), m_done(std::move(done))
    { }

public slots:
    void looked_up(const QHostInfo& info)
    {
        const auto done = std::exchange(m_done, nullptr);
        deleteLater();
        if (done)
            done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    }

private:
    std::function<void(const QList<QHostAddress>&)> m_done;
};

} // namespace

// The analyser does not follow the QObject parent that owns each Answer.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
HostLookup system_host_lookup()
{
    return [](const QString& name, QObject* context, std::function<void(const QList<QHostAddress>&)> done) {
        // Deletes itself once answered; until then a child of context.
        QHostInfo::lookupHost(name, new Answer(context, std::move(done)), SLOT(looked_up(QHostInfo)));
    };
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

#include "host_lookup.moc"
