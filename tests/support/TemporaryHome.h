// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

/// Points the XDG data and cache homes at `folder`/data and `folder`/cache while it lives, then puts back what was there.
class XdgHomesAt
{
public:
    explicit XdgHomesAt(const QString &folder)
        : m_savedData(qgetenv("XDG_DATA_HOME"))
        , m_savedCache(qgetenv("XDG_CACHE_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder + QStringLiteral("/data")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder + QStringLiteral("/cache")));
    }
    ~XdgHomesAt()
    {
        restore("XDG_DATA_HOME", m_savedData);
        restore("XDG_CACHE_HOME", m_savedCache);
    }
    XdgHomesAt(const XdgHomesAt &) = delete;
    XdgHomesAt &operator=(const XdgHomesAt &) = delete;

private:
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QByteArray m_savedData;
    QByteArray m_savedCache;
};

/**
 * Points the XDG data and cache homes at a fresh temporary folder for the
 * lifetime of the object, so that tests never touch the user's own folders.
 */
class TemporaryHome
{
public:
    TemporaryHome() = default;
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    QString path() const { return m_directory.path(); }
    QString dataHome() const { return m_directory.path() + QStringLiteral("/data"); }
    QString cacheHome() const { return m_directory.path() + QStringLiteral("/cache"); }
    QString applicationData() const { return dataHome() + QStringLiteral("/Zovozu VM Lab"); }

private:
    QTemporaryDir m_directory;
    const XdgHomesAt m_homes{m_directory.path()};
};
