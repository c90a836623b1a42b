#include "protocol/bounded_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file of its kind's size is read; one byte more, or a device without
// end, is refused with the file and the limit named.
TEST(BoundedFile, ReadsUpToTheLimitAndNoFurther)
{
    QTemporaryDir dir;
    const bounded_file::Kind kind{"a test file", 4 * bounded_file::kKiB};
    const auto make = [&dir](const char* name, qint64 size) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(size, 'x'));
        return path;
    };
    const bounded_file::Read full = bounded_file::read(make("full", kind.limit), kind);
    ASSERT_TRUE(full) << full.error().toStdString();
    EXPECT_EQ(full->size(), kind.limit);

    const QString over = make("over", kind.limit + 1);
    for (const QString& path : {over, QStringLiteral("/dev/zero")}) {
        const bounded_file::Read r = bounded_file::read(path, kind);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), path + QStringLiteral(": more than 4 KiB, the most a test file may hold"));
    }
    EXPECT_TRUE(bounded_file::read(dir.filePath("missing"), kind).error().startsWith(dir.filePath("missing") + ": "));
    EXPECT_EQ(bounded_file::size_text(64 * bounded_file::kMiB), "64 MiB");
    EXPECT_EQ(bounded_file::size_text(1000), "1000 bytes");
}

} // namespace
