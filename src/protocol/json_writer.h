#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

// JSON written straight into bytes, the same bytes QJsonDocument's compact
// form gives for the same values: UTF-8; "\"", "\\", "\b", "\f", "\n", "\r",
// "\t" and "\u00XX" for the other controls below 0x20; a lone surrogate as
// "\uXXXX"; numbers as QJsonValue writes them.
//
// An object's members come out in the order they are written, unless it is
// begun sorted: then they are put in the order of their keys at its end, as
// QJsonObject keeps them. Keys are the program's own (ASCII, not escaped)
// and must outlive the object they are written into.
class JsonWriter {
public:
    // For a terminal: also "\uXXXX" for every character a terminal would not
    // show as itself (printable::shown), such as C1 controls and separators.
    enum class Escape { Json, Terminal };

    explicit JsonWriter(QByteArray& out, Escape escape = Escape::Json) : m_out(out), m_escape(escape) { }

    JsonWriter& begin_object(bool sorted = false);
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view k);

    JsonWriter& value(QStringView s);
    JsonWriter& value(const QString& s) { return value(QStringView(s)); }
    JsonWriter& value(std::string_view latin1);
    JsonWriter& value(const char* latin1) { return value(std::string_view(latin1)); }
    JsonWriter& value(qint64 n);
    JsonWriter& value(int n) { return value(static_cast<qint64>(n)); }
    JsonWriter& value(double d);
    JsonWriter& value(bool b);
    JsonWriter& null();
    template <typename T>
    JsonWriter& value(const std::optional<T>& v)
    {
        return v ? value(*v) : null();
    }

    // key, then value.
    template <typename T>
    JsonWriter& member(std::string_view k, const T& v)
    {
        return key(k).value(v);
    }
    // The text, or null when it is empty.
    JsonWriter& text_or_null(std::string_view k, const QString& s)
    {
        return s.isEmpty() ? key(k).null() : member(k, s);
    }

private:
    struct Member {
        std::string_view key;
        qsizetype at; // where its key starts in m_out
    };
    struct Level {
        bool first = true;
        bool sorted = false;
        qsizetype start = 0; // after the opening brace
        QList<Member> members;
    };

    void before_value();
    void string(QStringView s);

    QByteArray& m_out;
    Escape m_escape;
    QList<Level> m_levels;
    bool m_afterKey = false;
};
