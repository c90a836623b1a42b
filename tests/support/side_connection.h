// A connection of the test's own to a store, beside the one under test (or
// the programs'): to hold the store, change it behind its back, or read it.
// QtSql: for the tests that link it.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

#include <functional>

namespace support {

class SideConnection {
public:
    // aim names the database: a file, or a server and its user.
    SideConnection(const QString& driver, const std::function<void(QSqlDatabase&)>& aim)
        : m_name(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_name);
        aim(db);
        m_ok = db.open();
    }
    // An SQLite file.
    explicit SideConnection(const QString& path)
        : SideConnection(QStringLiteral("QSQLITE"), [&path](QSqlDatabase& db) { db.setDatabaseName(path); })
    { }
    ~SideConnection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    SideConnection(const SideConnection&) = delete;
    SideConnection& operator=(const SideConnection&) = delete;

    bool exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        return m_ok && q.exec(sql);
    }

private:
    QString m_name;
    bool m_ok = false;
};

} // namespace support
