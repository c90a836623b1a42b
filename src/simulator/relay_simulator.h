#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// A relay server with one controller module per account, as the console sees
// it: it takes one request frame and gives the reply frame, or none for a
// datagram it does not understand. No sockets here.
class RelaySimulator {
public:
    using Clock = std::function<QDateTime()>;

    explicit RelaySimulator(Clock clock = {});

    // An account and its password. Without any, every request is "LO".
    void add_module(const QString& id, const QString& password);
    qsizetype module_count() const { return m_modules.size(); }

    std::optional<QString> handle(const QString& request);

    // The password an account now has, for tests and the log.
    std::optional<QString> password_of(const QString& id) const;

    // What a relay was last told: its mode, whatever it reports at the moment.
    enum class Mode { Off, On, Jog, Timer };
    // What a module keeps: each relay's mode and weekly schedule, and the
    // infrared keys it learnt, by room and key ("01TVS05"), each with how often.
    struct ModuleState {
        std::array<Mode, 8> modes{};
        std::array<QString, 8> schedules;
        QHash<QString, int> learned;
        bool operator==(const ModuleState&) const = default;
    };
    std::optional<ModuleState> state_of(const QString& id) const;

    // A fault every module plays: the relay (1 to 8) is stuck, ignores every
    // switch command and keeps its mode. Its schedule is still kept.
    void set_stuck_relay(int relay, bool stuck = true);

private:
    struct Relay {
        Mode mode = Mode::Off;
        QDateTime jogUntil;
        QString schedule;
    };
    struct Module {
        QString password;
        std::array<Relay, 8> relays;
        QHash<QString, int> acKey; // room code -> last air-conditioner key pressed in control mode
        QHash<QString, int> learned; // room code and key -> how often it was learnt
    };

    QString status_reply(const Module& m, const QString& room, const QString& code, const QString& extra = {}) const;
    QString switch_states(const Module& m) const;
    QString status_block() const;
    QChar relay_state(const Relay& r) const;

    Clock m_clock;
    QDateTime m_now; // the request's time, read once in handle()
    QHash<QString, Module> m_modules;
    std::array<bool, 8> m_stuck{};
};
