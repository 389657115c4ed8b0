// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

/**
 * Trees shaped like those a guest can write: folders nested deeper than a
 * path can name, made and read through descriptors one level at a time.
 */
namespace DeepTree {

/// The file at the bottom of every chain made by makeChain().
inline constexpr char leafName[] = "leaf";

/**
 * Makes `depth` folders named `name`, each inside the one before, in the
 * existing `folder`; the deepest holds the file "leaf" with `content`.
 */
inline void makeChain(const QString &folder, int depth, const QByteArray &name, const QByteArray &content)
{
    int current = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(current, 0) << folder.toStdString();
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(current, name.constData(), 0755), 0) << "level " << level;
        const int next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        ASSERT_GE(next, 0) << "level " << level;
        current = next;
    }
    const int leaf = ::openat(current, leafName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(current);
    ASSERT_GE(leaf, 0);
    ASSERT_EQ(::write(leaf, content.constData(), size_t(content.size())), content.size());
    ::close(leaf);
}

/// What a chain below `folder` holds: its depth in folders named `name`, and the content of the leaf at its bottom.
struct Chain {
    int depth = 0;
    QByteArray leaf;
    bool hasLeaf = false;
};

inline Chain readChain(const QString &folder, const QByteArray &name)
{
    Chain chain;
    int current = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return chain;
    for (;;) {
        const int next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            break;
        ::close(current);
        current = next;
        ++chain.depth;
    }
    const int leaf = ::openat(current, leafName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    if (leaf < 0)
        return chain;
    char buffer[256];
    const ssize_t got = ::read(leaf, buffer, sizeof buffer);
    ::close(leaf);
    chain.hasLeaf = got >= 0;
    chain.leaf = QByteArray(buffer, got > 0 ? qsizetype(got) : 0);
    return chain;
}

/**
 * Whether the sanitizers' runtime is in this process: it opens descriptors of
 * its own to check memory and to report, so a test cannot leave it none.
 */
constexpr bool sanitizersNeedDescriptors()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

/**
 * Lowers the process's limit of open descriptors while the object lives:
 * `spare` more than are open when it is made, so code that holds one
 * descriptor per level of a tree fails with EMFILE. Restored on destruction.
 */
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // New descriptors take the lowest free number: the first free one tells how many count against the limit.
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(probe);
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(probe + spare);
        m_isSet = probe >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    bool isSet() const { return m_isSet; }

private:
    rlimit m_saved {};
    bool m_isSet = false;
};

} // namespace DeepTree
