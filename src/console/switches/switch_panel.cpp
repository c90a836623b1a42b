#include "console/switches/switch_panel.h"

#include "console/account/account_panel.h"
#include "console/window/colours.h"
#include "console/window/sender.h"
#include "console/window/services.h"
#include "rules/switches/switches.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Off is blue and on is red. Any other input is black, the same colour that request_sent() gives
// while a reply is awaited.
QColor colour_of(switches::Input input)
{
    switch (input) {
    case switches::Input::Off:
        return {0, 0, 255};
    case switches::Input::On:
        return {255, 0, 0};
    case switches::Input::Other:
        break;
    }
    return {0, 0, 0};
}

} // namespace

SwitchPanel::SwitchPanel(QWidget* window, const layout::Groups& groups, Services& services, const AccountPanel& account,
                         std::function<QString()> selectedSwitch, QObject* parent)
    : QObject(parent), m_services(services), m_account(account), m_selectedSwitch(std::move(selectedSwitch))
{
    setObjectName(QStringLiteral("switches"));
    const layout::Built built(layout::Room::Switches, window, groups);
    built.take(m_states, "Labeljk");
    built.take(m_inputs, "Labelwb");
    m_temperature = built.take<QLabel>("Label_wd");
    m_humidity = built.take<QLabel>("Label_sd");

    // Each entry pairs the name of a run of buttons with the letter they send: the button at index
    // 3 of "Command_F" calls fan("X", 3).
    const struct {
        const char* name;
        const char* letter;
    } rows[] = {{"Command_F", "X"}, {"Command_n", "Z"}, {"Command_off", "A"}};
    for (const auto& row : rows) {
        std::array<QPushButton*, reply::kSwitches> buttons{};
        built.take(buttons, row.name);
        const QString letter = QString::fromLatin1(row.letter);
        for (int k = 0; k < reply::kSwitches; ++k) {
            // The letter and k are captured by value, since both locals are gone when a click
            // arrives.
            connect(buttons[static_cast<std::size_t>(k)], &QPushButton::clicked, this,
                    [this, letter, k] { fan(letter, static_cast<qint16>(k)); });
        }
    }
    // The timer group's buttons act on the switch selected there.
    const struct {
        const char* name;
        const char* letter;
    } timerGroup[] = {{"Commandds", "B"}, {"Commandfs", "X"}, {"Commandoff", "A"}, {"Commandon", "Z"}};
    for (const auto& b : timerGroup) {
        const QString letter = QString::fromLatin1(b.letter);
        // The selected switch is asked for at each click, so the buttons follow the timer group's
        // current choice. Text that is not a number would convert to 0 and address the first
        // switch.
        connect(built.take<QPushButton>(b.name), &QPushButton::clicked, this,
                [this, letter] { fan(letter, static_cast<qint16>(m_selectedSwitch().toInt())); });
    }
    connect(built.take<QPushButton>("Command_ONALL"), &QPushButton::clicked, this,
            [this] { whole_panel(switches::kAllOn); });
    connect(built.take<QPushButton>("Command_OFFALL"), &QPushButton::clicked, this,
            [this] { whole_panel(switches::kAllOff); });
    connect(built.take<QPushButton>("Command_CX"), &QPushButton::clicked, this, [this] { query_status(); });
}

void SwitchPanel::fan(const QString& lsstring, qint16 lsanb)
{
    m_services.sender().command(
        [&](FormState& s) { switches::command(s, lsanb, lsstring, m_account.account(), m_account.password()); },
        m_account.boxes());
}

void SwitchPanel::whole_panel(const QString& vector)
{
    m_services.sender().command(
        [&](FormState& s) { switches::whole_panel(s, vector, m_account.account(), m_account.password()); },
        m_account.boxes());
}

void SwitchPanel::query_status()
{
    // The query takes the same path as all on and all off, but with an empty vector in place of
    // sixteen letters.
    whole_panel(QString());
}

// Clears the inputs and switch states only; temperature and humidity keep their last reading until
// the next reply.
void SwitchPanel::request_sent()
{
    for (QLabel* input : m_inputs)
        set_text_colour(input, QColor(0, 0, 0));
    for (QLabel* state : m_states)
        state->setText(QStringLiteral("?"));
}

void SwitchPanel::show_status(const reply::Reply& r)
{
    // Every switch label is rewritten, so no "?" from request_sent() remains after a reply has
    // been shown.
    for (int i = 0; i < reply::kSwitches; ++i)
        m_states[static_cast<std::size_t>(i)]->setText(switches::state_caption(r.switch_letter(i)));
    for (int i = 0; i < reply::kInputs; ++i)
        set_text_colour(m_inputs[static_cast<std::size_t>(i)], colour_of(switches::input_state(r.input(i))));
    m_temperature->setText(switches::temperature_caption(r.temperature_whole(), r.temperature_tenth()));
    m_humidity->setText(switches::humidity_caption(r.humidity()));
}
