// Feeds each input as one datagram from the relay server through the whole
// reply path of an offscreen window: decoding, the fields, the result code and
// every status display; and through the traffic journal, as a request sent
// and as a reply, into its table cells and its JSON Lines export.
#include "console/window/form1.h"
#include "console/window/message_box.h"
#include "journal/export.h"
#include "protocol/frame.h"
#include "protocol/text_codec.h"
#include "simulator/in_process_link.h"
#include "simulator/relay_simulator.h"
#include "support/window_support.h"

#include <QApplication>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Message boxes go nowhere and return at once.
class NoMessages final : public MessageSink {
public:
    void show(QWidget*, const QString&, const QString&) override { }
};

struct Calibration {
    const char* offset;
    const char* ratio;
};

// The calibration the analog channels meet: the defaults, and values that
// push the single-precision result to its limits.
constexpr std::array<Calibration, 5> kCalibrations{{
    {"0", "1"},
    {"-1.5", "3.4e38"},
    {"1e-45", "1e-30"},
    {"9999", "-0.001"},
    {"x", "1"},
}};

// Inputs, temperature 023.1, humidity 60 %, and the eight raw channels.
constexpr char kStatusBlock[] = "AZAZAZAZ"
                                "0231"
                                "60"
                                "0123"
                                "4567"
                                "8901"
                                "-12."
                                "1e30"
                                "0000"
                                "FFFF"
                                "9999";
static_assert(sizeof kStatusBlock - 1 == 46, "a whole status block");

// A reply that loads a whole schedule, a status block with every channel and
// an air-conditioner state, so that the input meets a filled window.
const QByteArray kRichReply = QByteArray("(|SLYK|JKZACBYZZZAAAAAAAA|WB") + kStatusBlock + "|KTK05|JT" +
                              QByteArray("0100Y0200B0300Y2359B").repeated(7) + "|)";

struct Harness {
    int argc = 1;
    char arg0[16] = "reply_fuzzer";
    char* argv[2] = {arg0, nullptr};
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<RelaySimulator> sim;
    std::unique_ptr<Form1> form;
};

Harness* harness = nullptr;

// Setup chosen from the input itself, so that a crashing input reproduces
// on its own.
quint32 digest(const QByteArray& input)
{
    const QByteArray h = QCryptographicHash::hash(input, QCryptographicHash::Md5);
    quint32 v = 0;
    std::memcpy(&v, h.constData(), sizeof v);
    return v;
}

void calibrate(Form1& f, const Calibration& c)
{
    // Setting a box to the text it holds neither fires nor saves.
    for (QLineEdit* box : controls<QLineEdit>(f, "Textcs", 8))
        box->setText(QString::fromLatin1(c.offset));
    for (QLineEdit* box : controls<QLineEdit>(f, "Textbl", 8))
        box->setText(QString::fromLatin1(c.ratio));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    harness = new Harness;
    harness->app = std::make_unique<QApplication>(harness->argc, harness->argv);
    harness->dir = std::make_unique<QTemporaryDir>();
    if (!harness->dir->isValid())
        std::abort();

    // The relay server in the same process, silent: replies come only from
    // the inputs.
    harness->sim = std::make_unique<RelaySimulator>();
    auto link = std::make_shared<InProcessLink>(*harness->sim);
    link->set_dropping(true);
    Form1Options options;
    options.settingsBase = harness->dir->path();
    options.link = link;
    options.clock = [] { return QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3)); };
    options.messages = std::make_shared<NoMessages>();
    options.localAddress = [] { return QStringLiteral("127.0.0.1"); };
    harness->form = std::make_unique<Form1>(options);
    control<QLineEdit>(*harness->form, "nkytext")->setText(QStringLiteral("新密码"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Form1& f = *harness->form;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const quint32 h = digest(input);
    // The day on view: the day buttons step it on.
    for (quint32 d = 0; d < h % 7; ++d)
        control<QPushButton>(f, "Commanddn")->click();
    calibrate(f, kCalibrations[(h >> 3) % 8 < 5 ? 0 : (h >> 6) % kCalibrations.size()]);
    if ((h >> 9) % 4 == 0)
        f.receive(kRichReply);

    f.receive(input);
    QCoreApplication::processEvents();

    // Masking keeps the frame's length; every entry exports as one JSON object.
    if (frame::masked_text(text_codec::decode(input), frame::MaskStyle::SameLength).size() !=
        text_codec::decode(input).size())
        std::abort();
    journal::Journal& j = f.journal();
    if (j.size() > 1000)
        j.clear();
    const QDateTime now(QDate(2025, 3, 9), QTime(8, 5, 3));
    j.record_sent(input, now);
    j.record_received(input, now.addMSecs(1));
    for (qsizetype i = j.size() - 2; i < j.size(); ++i) {
        for (int c = 0; c < journal::ColumnCount; ++c)
            journal::cell(j.entry(i), c);
        if (!QJsonDocument::fromJson(journal::json_line(j.entry(i))).isObject())
            std::abort();
    }
    return 0;
}
