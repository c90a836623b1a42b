#include "simulator/sim_options.h"

#include "protocol/accounts.h"
#include "protocol/frame.h"

#include <QHostInfo>

namespace {

using command_line::Option;

// Takes an option's values (its default when not given) into the config;
// returns why they cannot be taken, or the empty text.
using Apply = QString (*)(const QStringList& values, SimConfig& config);

bool parse_port(const QString& text, quint16& port)
{
    // Five digits come to 99999 at most, so toUInt() below cannot overflow; 65536 to 99999 are
    // refused after it. The port is written on success only.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (QChar c : text) {
        // isDigit() is true for the digits of other scripts as well; the second test keeps to 0 to
        // 9.
        if (!c.isDigit() || c.unicode() > u'9')
            return false;
    }
    const uint value = text.toUInt();
    if (value > 65535)
        return false;
    port = static_cast<quint16>(value);
    return true;
}

// The first IPv4 address of a host name, else its first address.
QString look_up(const QString& host, QHostAddress& address)
{
    // Blocks until the resolver answers or gives up, so start-up waits here.
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return QStringLiteral("cannot look up the host name \"%1\": %2").arg(host, info.errorString());
    address = info.addresses().first();
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            address = a;
            break;
        }
    }
    return {};
}

// Splits the last value given into host and port. The form and the port are checked before the
// host is looked up, so a malformed value costs no lookup.
QString apply_listen(const QStringList& values, SimConfig& config)
{
    const QString& listen = values.last();
    auto form = [&listen] {
        return QStringLiteral("--listen wants ADDRESS:PORT, HOST:PORT or [IPv6-ADDRESS]:PORT, such as "
                              "127.0.0.1:1080, localhost:1080 or [::1]:1080, not \"%1\"")
            .arg(listen);
    };
    QString host;
    QString port;
    if (listen.startsWith(u'[')) {
        // For "[::1]:1080" close is 4: the host is the 3 characters from 1, "::1", and the port
        // starts at 6, past both "]" and ":".
        const qsizetype close = listen.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return form();
        host = listen.mid(1, close - 1);
        port = listen.mid(close + 2);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return form();
    } else {
        // The last colon splits, so "::1:1080" gives the host "::1", which the check below
        // refuses: without brackets the port could be part of the address. No colon (-1) and an
        // empty host (0) both fail here.
        const qsizetype colon = listen.lastIndexOf(u':');
        if (colon <= 0)
            return form();
        host = listen.left(colon);
        port = listen.mid(colon + 1);
        if (host.contains(u':'))
            return QStringLiteral("--listen: an IPv6 address goes in brackets, such as [::1]:1080, not \"%1\"")
                .arg(listen);
    }
    if (!parse_port(port, config.port))
        return form();
    // A null address means the text is no numeric address, so it is taken as a host name.
    config.address = QHostAddress(host);
    if (config.address.isNull())
        return look_up(host, config.address);
    return {};
}

// One more module, unless its account is there already, or a value cannot
// travel in a frame or stand in the console's boxes: one rule for --module
// and --modules.
QString add_module(const QString& option, const SimConfig::Module& module, SimConfig& config)
{
    if (!frame::fits_field(module.id) || !frame::fits_field(module.password))
        return QStringLiteral("%1: an account or password cannot hold \"|\": \"%2\"").arg(option, module.id);
    if (module.id.isEmpty() || module.id.size() > accounts::kMaxLength)
        return QStringLiteral("%1: an account is 1 to %2 characters, not \"%3\"")
            .arg(option)
            .arg(accounts::kMaxLength)
            .arg(module.id);
    if (module.password.isEmpty())
        return QStringLiteral("%1: the account %2 has an empty password").arg(option, module.id);
    if (config.modules.contains(module.id))
        return QStringLiteral("%1: the account %2 is given twice").arg(option, module.id);
    config.modules.insert(module.id, module);
    return {};
}

// Every value counts here, while the options that can be given only once in effect use
// values.last().
QString apply_modules(const QStringList& values, SimConfig& config)
{
    for (const QString& m : values) {
        // The first colon splits, so a password may hold colons itself: "00001:a:b" is account
        // 00001 with the password "a:b". An empty password gets past this test and is refused by
        // add_module().
        const qsizetype sep = m.indexOf(u':');
        if (sep <= 0)
            return QStringLiteral("--module wants ACCOUNT:PASSWORD, not \"%1\"").arg(m);
        if (QString error = add_module(QStringLiteral("--module"), {m.left(sep), m.mid(sep + 1)}, config);
            !error.isEmpty())
            return error;
    }
    return {};
}

// Many modules: an accounts file, or a count of generated ones.
QString apply_many_modules(const QStringList& values, SimConfig& config)
{
    const QString& many = values.last();
    bool isCount = false;
    // Text that reads as a whole number is a count, even when a file has that name; "./12" names
    // the file. A number too large for an int does not convert and is taken as a file name.
    const int count = many.toInt(&isCount);
    QList<accounts::Account> modules;
    if (isCount) {
        if (count < 1 || count > 99999)
            return QStringLiteral("--modules wants an accounts file or a count from 1 to 99999, not \"%1\"").arg(many);
        modules = accounts::generated(count);
    } else {
        const accounts::Read read = accounts::read_file(many);
        if (!read)
            return QStringLiteral("--modules: %1").arg(read.error());
        modules = read->accounts;
    }
    // The same map as for --module, so an account given there and again in the file or among the
    // generated ones is refused. Modules added before the error stay in the config.
    for (const accounts::Account& a : std::as_const(modules)) {
        if (QString error = add_module(QStringLiteral("--modules"), {a.id, a.password}, config); !error.isEmpty())
            return error;
    }
    return {};
}

QString apply_loss(const QStringList& values, SimConfig& config)
{
    bool ok = false;
    config.server.loss = values.last().toDouble(&ok);
    if (!ok || !(config.server.loss >= 0 && config.server.loss <= 1))
        return QStringLiteral("--loss wants a share from 0 to 1, not \"%1\"").arg(values.last());
    return {};
}

QString apply_delay(const QStringList& values, SimConfig& config)
{
    bool ok = false;
    config.server.delayMs = values.last().toInt(&ok);
    if (!ok || config.server.delayMs < 0)
        return QStringLiteral("--delay wants milliseconds, not \"%1\"").arg(values.last());
    return {};
}

QString apply_seed(const QStringList& values, SimConfig& config)
{
    bool ok = false;
    // 0 is accepted and makes SimServer draw a seed of its own.
    config.server.seed = values.last().toUInt(&ok);
    if (!ok)
        return QStringLiteral("--seed wants a whole number from 0 to 4294967295, not \"%1\"").arg(values.last());
    return {};
}

// Faults the modules play: "stuck-relay:N", a relay that ignores every
// switch command.
QString apply_faults_option(const QStringList& values, SimConfig& config)
{
    for (const QString& fault : values) {
        // "stuck-relay:3" splits into the kind "stuck-relay" and the number "3". A bare
        // "stuck-relay" passes this test with an empty number, which the next one refuses.
        const QString kind = fault.section(u':', 0, 0);
        if (kind != u"stuck-relay")
            return QStringLiteral("--fault wants stuck-relay:N (N from 1 to 8), not \"%1\"").arg(fault);
        bool ok = false;
        const QString number = fault.section(u':', 1);
        const int relay = number.toInt(&ok);
        // The length test refuses other spellings of a valid number, such as "03" or "+3", which
        // toInt() would take.
        if (!ok || relay < 1 || relay > 8 || number.size() != 1)
            return QStringLiteral("--fault stuck-relay:N wants a relay from 1 to 8, not \"%1\"").arg(fault);
        if (config.stuckRelays.contains(relay))
            return QStringLiteral("--fault: relay %1 is stuck already").arg(relay);
        config.stuckRelays.append(relay);
    }
    return {};
}

// Ties an option as the parser knows it to the function that takes its values. A row without a
// function is asked for by name in parse_sim_command_line().
struct SimOption {
    Option option;
    Apply apply; // null for --help and --version
};

// Every option of norvik-sim, in the order --help shows them.
const QList<SimOption>& sim_options()
{
    // Built at the first call and kept, so the reference handed out stays valid. The order decides
    // more than the help: --module is applied before --modules, so an account given in both is
    // reported against --modules.
    static const QList<SimOption> table = {
        {{{QStringLiteral("listen")},
          QStringLiteral("ADDR:PORT"),
          QStringLiteral("address or host name and UDP port to listen on; an IPv6 address goes in brackets, "
                         "such as [::1]:1080; port 0 takes a free one"),
          QStringLiteral("127.0.0.1:1080")},
         apply_listen},
        {{{QStringLiteral("module")},
          QStringLiteral("ID:PASSWORD"),
          QStringLiteral("a module's account (1 to 5 characters) and password (not empty); repeat for more "
                         "modules; without any, every request is answered LO (module not found)"),
          {}},
         apply_modules},
        {{{QStringLiteral("modules")},
          QStringLiteral("FILE|N"),
          QStringLiteral("many modules: an accounts file (ACCOUNT:PASSWORD a line, so that no password is on the "
                         "command line), or a count N of generated ones (accounts 00001 to N, each with the "
                         "password \"pw\" and its account)"),
          {}},
         apply_many_modules},
        {{{QStringLiteral("loss")},
          QStringLiteral("P"),
          QStringLiteral("share of replies dropped, from 0 to 1"),
          QStringLiteral("0")},
         apply_loss},
        {{{QStringLiteral("delay")},
          QStringLiteral("MS"),
          QStringLiteral("delay of each reply in milliseconds"),
          QStringLiteral("0")},
         apply_delay},
        {{{QStringLiteral("seed")},
          QStringLiteral("N"),
          QStringLiteral("seed for dropping replies, to repeat a run; 0 takes a random one"),
          QStringLiteral("0")},
         apply_seed},
        {{{QStringLiteral("fault")},
          QStringLiteral("FAULT"),
          QStringLiteral("a fault every module plays; repeat for more: stuck-relay:N, relay N (1 to 8) ignores "
                         "every switch command and keeps its state (its schedule is still stored)"),
          {}},
         apply_faults_option},
        {command_line::help_option(), nullptr},
        {command_line::version_option(), nullptr},
    };
    return table;
}

} // namespace

const command_line::Program& sim_program()
{
    static const command_line::Program program = [] {
        command_line::Program p;
        p.name = QStringLiteral("norvik-sim");
        p.usage = QStringLiteral("[OPTION]...");
        p.summary = QStringLiteral("A relay server with one simulated controller module per account, for trying "
                                   "the Norvik console without a module.");
        // Copied from the table, so a new row there is parsed and shown in the help with no change
        // here.
        for (const SimOption& o : sim_options())
            p.options.append(o.option);
        return p;
    }();
    return program;
}

// Parser errors come first, then help, then version, then the values, and the first of these that
// applies ends the parsing. The action stays Run only when every value was taken.
SimCommandLine parse_sim_command_line(const QStringList& arguments)
{
    SimCommandLine result;
    auto fail = [&result](const QString& why) {
        result.action = SimCommandLine::Action::UsageError;
        result.error = why;
        return result;
    };
    QCommandLineParser parser;
    if (const Result<void> parsed = command_line::parse(parser, sim_program(), arguments); !parsed)
        return fail(parsed.error());
    // Asked before any value is applied, so --help works beside a bad --listen and causes no host
    // lookup.
    if (parser.isSet(QStringLiteral("help"))) {
        result.action = SimCommandLine::Action::Help;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.action = SimCommandLine::Action::Version;
        return result;
    }
    for (const SimOption& o : sim_options()) {
        if (!o.apply)
            continue;
        const QStringList values = parser.values(o.option.names.first());
        if (values.isEmpty())
            continue;
        if (const QString error = o.apply(values, result.config); !error.isEmpty())
            return fail(error);
    }
    // The default seed is applied like a typed one, so the value alone cannot tell "--seed 0" from
    // no --seed.
    result.config.seedGiven = parser.isSet(QStringLiteral("seed"));
    return result;
}

void apply_faults(const SimConfig& config, RelaySimulator& simulator)
{
    // Sets faults only: a relay that was made stuck earlier is not freed.
    for (const int relay : config.stuckRelays)
        simulator.set_stuck_relay(relay);
}

// Address and port come from the caller and not from the config, so that with port 0 the line can
// name the port really taken.
QString sim_start_line(const SimConfig& config, const QHostAddress& address, quint16 port)
{
    QString line = QStringLiteral("norvik-sim listening on %1 with %2 module(s)")
                       .arg(endpoint_text(address, port))
                       .arg(config.modules.size());
    // With loss 0.1, delay 20 and no seed given, the line ends in "; loss 0.1, delay 20 ms, seed
    // 0". With the defaults nothing is added, not even the semicolon.
    QStringList settings;
    if (config.server.loss > 0)
        settings << QStringLiteral("loss %1").arg(config.server.loss);
    if (config.server.delayMs > 0)
        settings << QStringLiteral("delay %1 ms").arg(config.server.delayMs);
    // The seed only steers which replies are dropped, so without loss it is shown just when it was
    // given.
    if (config.server.loss > 0 || config.seedGiven)
        settings << QStringLiteral("seed %1").arg(config.server.seed);
    for (const int relay : config.stuckRelays)
        settings << QStringLiteral("relay %1 stuck").arg(relay);
    if (!settings.isEmpty())
        line += QStringLiteral("; ") + settings.join(QStringLiteral(", "));
    return line;
}
