#include "protocol/json_writer.h"

#include "program/terminal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

QString units(std::initializer_list<char16_t> u)
{
    QString s;
    for (char16_t c : u)
        s += QChar(c);
    return s;
}

// Texts that a reply, a plan or a file may hold.
QList<QString> hostile_texts()
{
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    return {
        QString(),
        QStringLiteral("plain (|SLYK|JKAAZAAAAA|)"),
        QStringLiteral("\"quoted\" back\\slash /slash"),
        controls + QChar(0x7F),
        QStringLiteral("\u0080\u0085\u009b2J\u009f"), // C1 controls
        QStringLiteral("控制成功 模块离线 é ~ \u00a0"),
        QStringLiteral("\u2028 \u2029 \u200e \u202e \u200b \ufeff \ue000 \ufffd \uffff"),
        QStringLiteral("\U0001F600 \U000E0001 \U000F0000"), // a pair, a format tag, private use
        units({u'a', 0xD800}), // a lone high surrogate at the end
        units({0xD83D, u'x', 0xDE00, u'y'}), // lone high, then lone low
        units({0xDE00, 0xD83D}), // a pair the wrong way round
        units({0xD83D, 0xD83D, 0xDE00}), // a lone high before a pair
    };
}

QByteArray written(const QString& text, JsonWriter::Escape escape)
{
    QByteArray out;
    JsonWriter w(out, escape);
    w.begin_object().member("t", text).key("a").begin_array().value(text).value(text).end_array().end_object();
    return out;
}

QByteArray by_qt(const QString& text)
{
    const QJsonObject o{{QStringLiteral("t"), text}, {QStringLiteral("a"), QJsonArray{text, text}}};
    // QJsonObject sorts its keys; written unsorted above in that order.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// What Terminal::json prints for JSON text.
QByteArray on_terminal(const QByteArray& json)
{
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    {
        Terminal t(f);
        t.json(json);
        t.flush();
    }
    std::rewind(f);
    QFile in;
    EXPECT_TRUE(in.open(f, QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    std::fclose(f);
    return bytes;
}

TEST(JsonWriter, StringsAsQJsonDocumentWritesThem)
{
    for (const QString& text : hostile_texts()) {
        QByteArray qt = by_qt(text);
        // by_qt's object has its keys the other way round: "a" first.
        QByteArray ours;
        JsonWriter w(ours);
        w.begin_object().key("a").begin_array().value(text).value(text).end_array().member("t", text).end_object();
        EXPECT_EQ(ours.toStdString(), qt.toStdString()) << text.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(ours)[QStringLiteral("t")].toString().size(), text.size());
    }
}

// For a terminal the writer gives at once what QJsonDocument and then
// Terminal::json give: nothing a terminal acts on, the same JSON when read.
TEST(JsonWriter, ForATerminalAsTerminalJsonPrintsIt)
{
    for (const QString& text : hostile_texts()) {
        QByteArray qt;
        JsonWriter plain(qt);
        plain.begin_object().member("t", text).end_object();
        QByteArray ours;
        JsonWriter w(ours, JsonWriter::Escape::Terminal);
        w.begin_object().member("t", text).end_object();
        EXPECT_EQ(ours.toStdString(), on_terminal(qt).toStdString()) << text.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(ours)[QStringLiteral("t")].toString(),
                  QJsonDocument::fromJson(qt)[QStringLiteral("t")].toString());
        for (char c : ours)
            EXPECT_FALSE(static_cast<uchar>(c) < 0x20 || c == 0x7F) << text.toStdString();
    }
    EXPECT_EQ(written(QStringLiteral("\u009b\u2028"), JsonWriter::Escape::Terminal).left(22).toStdString(),
              R"({"t":"\u009b\u2028","a)");
}

TEST(JsonWriter, NumbersAndLiteralsAsQJsonValue)
{
    const double doubles[] = {0.0,  -0.0,      1.0,      0.1,   12.345,    1.5e-7,
                              1e21, 123456.75, -3.25,    1e300, 2.0 / 3.0, 9007199254740993.0,
                              NAN,  INFINITY,  -INFINITY};
    const qint64 integers[] = {0, -1, 42, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
    QJsonArray qt;
    QByteArray ours;
    JsonWriter w(ours);
    w.begin_array();
    for (double d : doubles) {
        qt.append(d);
        w.value(d);
    }
    for (qint64 n : integers) {
        qt.append(n);
        w.value(n);
    }
    qt.append(true);
    qt.append(false);
    qt.append(QJsonValue());
    qt.append(QJsonArray());
    qt.append(QJsonObject());
    w.value(true).value(false).null().begin_array().end_array().begin_object().end_object();
    w.value(std::optional<int>(7)).value(std::optional<int>());
    qt.append(7);
    qt.append(QJsonValue());
    w.end_array();
    EXPECT_EQ(ours.toStdString(), QJsonDocument(qt).toJson(QJsonDocument::Compact).toStdString());
}

// A sorted object puts its members in the order of their keys, with what
// each holds, nested objects (sorted or not) and arrays included.
TEST(JsonWriter, SortedObjectsAsQJsonObjectKeepsThem)
{
    QByteArray ours;
    JsonWriter w(ours);
    w.begin_object(true);
    w.member("seq", 4).key("status").begin_object(true).member("z", 1).member("inputs", "ZA").end_object();
    w.member("request_seq", 3).key("analog").begin_array().value("0123").begin_object().member("b", 2).member("a", 1);
    w.end_object().end_array();
    w.key("key_name").null().member("key", 0).text_or_null("rtt_ms", QString()).member("result", "x");
    w.key("one").begin_object(true).member("only", true).end_object();
    w.key("none").begin_object(true).end_object();
    w.end_object();
    const QJsonObject qt{
        {"seq", 4},
        {"status", QJsonObject{{"z", 1}, {"inputs", "ZA"}}},
        {"request_seq", 3},
        {"analog", QJsonArray{"0123", QJsonObject{{"a", 1}, {"b", 2}}}},
        {"key_name", QJsonValue()},
        {"key", 0},
        {"rtt_ms", QJsonValue()},
        {"result", "x"},
        {"one", QJsonObject{{"only", true}}},
        {"none", QJsonObject()},
    };
    // The unsorted inner object keeps its order: b before a.
    QByteArray expected = QJsonDocument(qt).toJson(QJsonDocument::Compact);
    expected.replace(R"({"a":1,"b":2})", R"({"b":2,"a":1})");
    EXPECT_EQ(ours.toStdString(), expected.toStdString());
}

} // namespace
