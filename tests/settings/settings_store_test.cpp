/*
 * Tests the settings code from a single line up to the whole folder: how a line becomes a value,
 * which files exist and in what order, how the store creates, loads and saves them, and which base
 * folder is chosen for them. The parsing cases call read_value directly. The store tests work on
 * real files in a temporary folder, which folder_step or put must create first, and compare raw
 * bytes, modes and inodes with what load returns. Substitute disks passed to the store count its
 * writes and syncs or make one of them fail. The last test starts a copy of this same program,
 * because the choice depends on where the program lies.
 */
#include "settings/base_folder.h"
#include "settings/settings_store.h"
#include "support/failing_disk.h"
#include "support/private_mounts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <optional>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// QString itself. These macros open that namespace when Qt is built inside one and expand to
// nothing otherwise. Inside the unnamed namespace below, the function would not be found and a
// failed comparison would not show the text readably.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using settings::DiskResult;
using settings::SettingsStore;
using settings::ValueKind;

// Done, or the failure's path and cause in the test's message.
::testing::AssertionResult done(const DiskResult& r)
{
    // The success branch has to come first: error() may be read only on a failure, since a result
    // throws when asked for the side it does not hold.
    if (r)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.error().text().toStdString();
}

// The loaded value, or nullopt when the load failed.
std::optional<QString> value_of(const Result<QString, settings::DiskError>& r)
{
    // Keeps a failed load apart from a loaded empty value. Comparing nullopt with an empty QString
    // gives false, so a test that expects "" cannot pass because the file could not be read.
    return r ? std::optional<QString>(*r) : std::nullopt;
}

// ---------------------------------------------------------------- read_value

struct ReadCase {
    const char* line; // UTF-8
    ValueKind kind;
    const char* expected;
};

// GoogleTest prints the parameter of a failed case through this operator. The brackets make
// leading and trailing blanks in the line visible, which many of the cases turn on.
std::ostream& operator<<(std::ostream& os, const ReadCase& c)
{
    return os << (c.kind == ValueKind::Text ? "Text" : "General") << " [" << c.line << "]";
}

class ReadValue : public ::testing::TestWithParam<ReadCase> { };

TEST_P(ReadValue, TakesFirstField)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(settings::read_value(QString::fromUtf8(c.line), c.kind), QString::fromUtf8(c.expected));
}

constexpr ValueKind T = ValueKind::Text;
constexpr ValueKind G = ValueKind::General;

// Blanks around an unquoted field go and the first comma ends it. A quote counts only as the first
// character after the blanks: `ab"c",d` keeps its quotes and gives `ab"c"`. Inside quotes, commas
// and blanks stay, and what follows the closing quote is dropped, so `" padded " tail,x` gives `
// padded `. A quote that is never closed runs to the end of the line, trailing blank included. The
// Text kind leaves digits alone, so 007 and 1.50 come back as written.
INSTANTIATE_TEST_SUITE_P(Fields, ReadValue,
                         ::testing::Values(ReadCase{"abc", T, "abc"}, ReadCase{"", T, ""}, ReadCase{" \t ", T, ""},
                                           ReadCase{" \tabc \t", T, "abc"}, ReadCase{"a b", T, "a b"},
                                           ReadCase{"abc , def", T, "abc"}, ReadCase{",def", T, ""},
                                           ReadCase{"  \"a, b\"", T, "a, b"},
                                           ReadCase{"\" padded \" tail,x", T, " padded "}, ReadCase{"\"\"", T, ""},
                                           ReadCase{"\"open, ", T, "open, "}, ReadCase{"ab\"c\",d", T, "ab\"c\""},
                                           ReadCase{"007", T, "007"}, ReadCase{"1.50", T, "1.50"},
                                           ReadCase{"模拟量0", T, "模拟量0"}));

// The General kind rewrites a field that is a number as a whole. At most 15 significant digits
// survive: 0.30000000000000004 becomes 0.3, and the 18 digits of 123456789012345678 become
// 1.23456789012346e+17, while a 15-digit integer stays exact. Small values are written without an
// exponent, and negative zero loses its sign. Quotes do not prevent the rewriting, as "1.50" gives
// 1.5, but a blank kept by the quotes does, as " 5" stays text.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ReadValue,
    ::testing::Values(ReadCase{"1.50", G, "1.5"}, ReadCase{"007", G, "7"}, ReadCase{"-100", G, "-100"},
                      ReadCase{"+3", G, "3"}, ReadCase{".5", G, "0.5"}, ReadCase{"5.", G, "5"},
                      ReadCase{"1e3", G, "1000"}, ReadCase{"2.5E-2", G, "0.025"}, ReadCase{"-0", G, "0"},
                      ReadCase{"-0.0e5", G, "0"}, ReadCase{"1e-7", G, "0.0000001"},
                      ReadCase{"-1.25e-9", G, "-0.00000000125"}, ReadCase{"1234567.125", G, "1234567.125"},
                      ReadCase{"123456789012345", G, "123456789012345"}, ReadCase{"0.30000000000000004", G, "0.3"},
                      ReadCase{"123456789012345678", G, "1.23456789012346e+17"}, ReadCase{"  12.0 , 3", G, "12"},
                      ReadCase{"\"1.50\"", G, "1.5"}, ReadCase{"\" 5\"", G, " 5"}));

// A field that is not entirely a plain decimal number comes back unchanged. Several of these would
// pass a laxer parser: 0x10, inf and nan are accepted by the C library's strtod, and 12abc has a
// numeric start. 1e999 has the form of a number but exceeds the range of a double, so it too stays
// as typed instead of turning into infinity.
INSTANTIATE_TEST_SUITE_P(NonNumbers, ReadValue,
                         ::testing::Values(ReadCase{"模拟量0", G, "模拟量0"}, ReadCase{"12abc", G, "12abc"},
                                           ReadCase{"", G, ""}, ReadCase{"0x10", G, "0x10"}, ReadCase{"inf", G, "inf"},
                                           ReadCase{"nan", G, "nan"}, ReadCase{".", G, "."}, ReadCase{"-", G, "-"},
                                           ReadCase{"1e", G, "1e"}, ReadCase{"1e+", G, "1e+"},
                                           ReadCase{"1.2.3", G, "1.2.3"}, ReadCase{"--1", G, "--1"},
                                           ReadCase{"1 2", G, "1 2"}, ReadCase{"1e999", G, "1e999"},
                                           ReadCase{"１２", G, "１２"})); // full-width digits are text

// ---------------------------------------------------------------- key table

TEST(KeyTable, TwentyEightFilesInEnsureOrderWithDefaults)
{
    // The address handed in comes back as the emptyDefault of ser.txt. An unusual one is used here
    // so that the check at index 2 cannot be met by a fixed address in the table.
    const auto keys = settings::all_keys(QStringLiteral("10.0.0.9"));
    ASSERT_EQ(keys.size(), 28);

    const struct {
        int index;
        const char* file;
        ValueKind kind;
        const char* emptyDefault;
    } expected[] = {
        {0, "id.txt", T, ""},
        {1, "ky.txt", T, ""},
        {2, "ser.txt", T, "10.0.0.9"},
        {3, "spro.txt", T, "1080"},
        {4, "textcs0.txt", G, "0"},
        {5, "textbl0.txt", G, "1"},
        {6, "textadname0.txt", G, "模拟量0"},
        {13, "textcs3.txt", G, "0"},
        {26, "textbl7.txt", G, "1"},
        {27, "textadname7.txt", G, "模拟量7"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        EXPECT_EQ(keys[e.index].file, QString::fromUtf8(e.file));
        EXPECT_EQ(keys[e.index].kind, e.kind);
        EXPECT_EQ(keys[e.index].emptyDefault, QString::fromUtf8(e.emptyDefault));
    }

    QSet<QString> names;
    // After the four connection files each channel takes three consecutive places: offset, ratio,
    // name. Channel 3 starts at 4 + 3 * 3 = 13, which is textcs3.txt, and the name of channel 7 is
    // at 6 + 3 * 7 = 27, the last index. Changing this order also changes the order in which the
    // ensure step goes through the files.
    for (int k = 0; k < settings::kChannelCount; ++k) {
        EXPECT_EQ(keys[4 + 3 * k].file, settings::offset_file(k));
        EXPECT_EQ(keys[5 + 3 * k].file, settings::ratio_file(k));
        EXPECT_EQ(keys[6 + 3 * k].file, settings::name_file(k));
    }
    // The set drops duplicates, so two keys that shared a file, and would overwrite each other's
    // value, would leave fewer than 28 names.
    for (const auto& key : keys)
        names.insert(key.file);
    EXPECT_EQ(names.size(), 28);
}

// ---------------------------------------------------------------- store

mode_t mode_of(const QString& path)
{
    // A path that cannot be examined gives 0, which matches none of the modes the tests expect.
    // The mask 07777 removes the file type bits and leaves the permission bits with setuid, setgid
    // and sticky.
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

mode_t new_file_mode()
{
    // The mask can be read only by setting another, so it is put to 0 and restored at once. It
    // belongs to the whole process: a file created by another thread between the two calls would
    // get unmasked rights.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mode an ordinary new file gets from the system: with a mask of 022 this is 0666 & ~022 =
    // 0644. Computing it keeps the permission tests independent of the mask they are run under.
    return 0666 & ~mask;
}

class Store : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to write
    // under a temporary folder that was never created.
    void SetUp() override { ASSERT_TRUE(base.isValid()); }

    QString path(const QString& file) const { return store.folder() + u'/' + file; }

    // Reads the file past the store, so the tests see line ends and quotes that load would strip.
    // The marker text keeps a missing or unreadable file from looking like an empty one.
    QByteArray bytes(const QString& file) const
    {
        QFile f(path(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    // Lays down content without the store, creating the folder if needed. Truncating an existing
    // file keeps its inode and mode, so tests that depend on the mode set it afterwards. The
    // ASSERTs end only this function, not the test that called it, though the failure is still
    // recorded.
    void put(const QString& file, const QByteArray& content) const
    {
        QDir().mkpath(store.folder());
        QFile f(path(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }

    // Has to be declared before store: members are initialised in the order of their declaration,
    // and the store's initialiser reads base.path(). Each test gets a fixture object of its own,
    // hence also a fresh folder.
    QTemporaryDir base;
    SettingsStore store{base.path()};
};

TEST_F(Store, FolderIsSysInsideBase)
{
    EXPECT_EQ(store.folder(), base.path() + QStringLiteral("/sys"));
}

TEST_F(Store, SaveThenLoadGivesTheValueBack)
{
    ASSERT_TRUE(done(store.folder_step()));
    // The hex column is the exact file content: the value in GB18030, then CR LF. It shows that
    // save writes the text as given and load does the rewriting: 2.50 is stored as 32 2e 35 30 and
    // read back as 2.5. An empty value is stored as a line end alone.
    const struct {
        const char* file;
        ValueKind kind;
        const char* saved;
        const char* loaded;
        const char* hex;
    } cases[] = {
        {"ser.txt", T, "192.168.1.20", "192.168.1.20", "3139322e3136382e312e32300d0a"},
        {"textadname7.txt", G, "模拟量七", "模拟量七", "c4a3c4e2c1bfc6df0d0a"},
        {"textbl2.txt", G, "2.50", "2.5", "322e35300d0a"},
        {"id.txt", T, "", "", "0d0a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = QString::fromUtf8(c.file);
        ASSERT_TRUE(done(store.save(file, QString::fromUtf8(c.saved))));
        EXPECT_EQ(bytes(file), QByteArray::fromHex(c.hex));
        EXPECT_EQ(value_of(store.load(file, c.kind)), QString::fromUtf8(c.loaded));
    }
}

// What the reading rules would cut is written in quotes and comes back
// whole; what they keep is written as it is (the cases above).
TEST_F(Store, AValueTheReadingRulesWouldCutIsWrittenQuoted)
{
    ASSERT_TRUE(done(store.folder_step()));
    // Each value would be changed if written bare: the first would end at its comma, " 1.5" would
    // lose its blank and be read as the number 1.5, "ab " would lose its last blank, and a tab
    // with a comma would read as empty. The kind matters for the second one: within quotes the
    // leading blank stays and keeps it text under General.
    const struct {
        const char* file;
        ValueKind kind;
        const char* value;
    } cases[] = {
        {"textadname0.txt", G, "温度,室内"},
        {"textadname1.txt", G, " 1.5"},
        {"id.txt", T, "ab "},
        {"ky.txt", T, "\t,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QString file = QString::fromUtf8(c.file);
        const QString value = QString::fromUtf8(c.value);
        ASSERT_TRUE(done(store.save(file, value)));
        EXPECT_EQ(bytes(file), QByteArray("\"") + QStringEncoder("GB18030").encode(value) + "\"\r\n");
        EXPECT_EQ(value_of(store.load(file, c.kind)), value);
    }
}

TEST_F(Store, SaveReplacesLongerContentWhole)
{
    // The old content is longer than the new, so a save that overwrote from the start without
    // cutting the rest would leave a tail of it behind.
    put(QStringLiteral("id.txt"), "a much longer old account\r\n\r\n\r\n");
    ASSERT_TRUE(done(store.save(QStringLiteral("id.txt"), QStringLiteral("bob"))));
    EXPECT_EQ(bytes(QStringLiteral("id.txt")), QByteArray("bob\r\n"));
}

TEST_F(Store, LoadReadsOnlyTheFirstLine)
{
    // CR LF, a bare LF and the end of the file all end the first line. An empty file and an empty
    // first line both load as an empty value, not as a failure, and the second line is never used
    // in place of an empty first one.
    const struct {
        QByteArray content;
        const char* expected;
    } cases[] = {
        {"first\r\nsecond\r\n", "first"},
        {"unix\nsecond\n", "unix"},
        {"no line end", "no line end"},
        {"\r\nsecond\r\n", ""},
        {"", ""},
        {QByteArray::fromHex("c4a3c4e2c1bf370d0a0d0a"), "模拟量7"},
        {" \"quoted, kept\" ,tail\r\n", "quoted, kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        put(QStringLiteral("textadname1.txt"), c.content);
        EXPECT_EQ(value_of(store.load(QStringLiteral("textadname1.txt"), G)), QString::fromUtf8(c.expected));
    }
}

TEST_F(Store, LoadCapsAHugeFirstLine)
{
    // Four MiB without a line end, as a damaged or foreign file might hold. The load has to
    // succeed with a cut value instead of reading everything into memory. The content is ASCII, so
    // characters and bytes count alike against the 64 KiB limit.
    put(QStringLiteral("id.txt"), QByteArray(4 * 1024 * 1024, 'x'));
    const auto value = store.load(QStringLiteral("id.txt"), T);
    ASSERT_TRUE(value.ok()) << value.error().text().toStdString();
    EXPECT_GT(value->size(), 0);
    EXPECT_LE(value->size(), 64 * 1024);
}

TEST_F(Store, LoadOfMissingFileIsNullopt)
{
    // The folder is made but ensure is not run, so the file is the only thing absent. Unlike an
    // empty file, this is a failed result, and its text has to contain the full path.
    ASSERT_TRUE(done(store.folder_step()));
    const auto missing = store.load(QStringLiteral("id.txt"), T);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().contains(path(QStringLiteral("id.txt"))));
}

TEST_F(Store, FirstStartCreatesAllFilesWithOneEmptyLine)
{
    ASSERT_TRUE(done(store.folder_step()));
    EXPECT_TRUE(QFileInfo(store.folder()).isDir());
    // ensure returns its failures as pairs of file name and error, so an empty list means that
    // every file was handled.
    EXPECT_TRUE(store.ensure(QStringLiteral("127.0.0.1")).isEmpty());

    for (const auto& key : settings::all_keys(QStringLiteral("127.0.0.1"))) {
        SCOPED_TRACE(key.file.toStdString());
        EXPECT_EQ(bytes(key.file), QByteArray("\r\n"));
        // The value is empty even for files whose key has an emptyDefault, such as 1080 for
        // spro.txt: load does not fill in the default, so that is left to its caller.
        EXPECT_EQ(value_of(store.load(key.file, key.kind)), QString());
    }
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files).size(), 28);
}

TEST_F(Store, EnsureAgainAppendsAnEmptyLineAndKeepsValues)
{
    ASSERT_TRUE(done(store.folder_step()));
    ASSERT_TRUE(store.ensure(QString()).isEmpty());
    ASSERT_TRUE(done(store.save(QStringLiteral("textcs4.txt"), QStringLiteral("-2.5"))));

    EXPECT_TRUE(store.ensure(QString()).isEmpty());
    // The first ensure wrote one line end, the save replaced it with "-2.5" and a line end, and
    // the second ensure appended another. The value survives because load looks only at the first
    // line; spro.txt, never saved, simply holds one line end per ensure.
    EXPECT_EQ(bytes(QStringLiteral("textcs4.txt")), QByteArray("-2.5\r\n\r\n"));
    EXPECT_EQ(bytes(QStringLiteral("spro.txt")), QByteArray("\r\n\r\n"));
    EXPECT_EQ(value_of(store.load(QStringLiteral("textcs4.txt"), G)), QStringLiteral("-2.5"));
}

TEST_F(Store, SysWithoutAccountFileIsCompleted)
{
    put(QStringLiteral("ser.txt"), "10.1.1.1\r\n");
    ASSERT_FALSE(QFileInfo::exists(path(QStringLiteral("id.txt"))));

    // The folder step has to succeed on a folder that already exists, and ensure then treats each
    // file by itself: the present one gains a line, the absent one is created.
    EXPECT_TRUE(done(store.folder_step()));
    EXPECT_TRUE(store.ensure(QString()).isEmpty());
    EXPECT_EQ(bytes(QStringLiteral("ser.txt")), QByteArray("10.1.1.1\r\n\r\n"));
    EXPECT_EQ(bytes(QStringLiteral("id.txt")), QByteArray("\r\n"));
}

TEST_F(Store, SysThatIsAFileFailsTheFolderStep)
{
    // A plain file takes the name of the folder. It is opened directly because put would first
    // create sys as a folder.
    QFile sys(store.folder());
    ASSERT_TRUE(sys.open(QIODevice::WriteOnly));
    sys.close();

    const DiskResult made = store.folder_step();
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text().contains(store.folder()));
    // All 28 files are reported: ensure tries each one and does not stop at the first failure.
    EXPECT_EQ(store.ensure(QString()).size(), 28);
}

struct PermissionCase {
    const char* name;
    bool existedWide; // ky.txt present with 0644 beforehand
    bool viaSave; // written by save instead of the ensure step
};

std::ostream& operator<<(std::ostream& os, const PermissionCase& c)
{
    return os << c.name;
}

// Store already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base and make the fixture ambiguous.
class PasswordFile : public Store, public ::testing::WithParamInterface<PermissionCase> { };

TEST_P(PasswordFile, IsOwnerReadWriteOnly)
{
    const PermissionCase& c = GetParam();
    const QString ky = QStringLiteral("ky.txt");
    ASSERT_TRUE(done(store.folder_step()));
    if (c.existedWide) {
        put(ky, "old\r\n");
        // The mode is set explicitly because put's file is subject to the umask: under 077 it
        // would already be 0600 and the case would have nothing to narrow.
        ASSERT_EQ(::chmod(QFile::encodeName(path(ky)).constData(), 0644), 0);
    }

    if (c.viaSave)
        ASSERT_TRUE(done(store.save(ky, QStringLiteral("s3cret"))));
    else
        ASSERT_TRUE(store.ensure(QString()).isEmpty());

    // The rights have to be 0600 on all four paths, also where the file existed with wider ones,
    // so setting the mode only on creation would not be enough.
    EXPECT_EQ(mode_of(path(ky)), mode_t(0600));
    EXPECT_EQ(value_of(store.load(ky, T)),
              c.viaSave ? QStringLiteral("s3cret") : QString::fromLatin1(c.existedWide ? "old" : ""));
    if (!c.viaSave) { // only the password file is narrowed
        EXPECT_EQ(mode_of(path(QStringLiteral("id.txt"))), new_file_mode());
    }
}

// The last argument names each instance after its case. GoogleTest requires such names to be
// unique and made of letters, digits and underscores, which a new case has to respect.
INSTANTIATE_TEST_SUITE_P(Writes, PasswordFile,
                         ::testing::Values(PermissionCase{"EnsureNew", false, false},
                                           PermissionCase{"EnsureExistingWide", true, false},
                                           PermissionCase{"SaveNew", false, true},
                                           PermissionCase{"SaveExistingWide", true, true}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(Store, OtherFilesSavedWithOrdinaryPermissions)
{
    ASSERT_TRUE(done(store.folder_step()));
    ASSERT_TRUE(done(store.save(QStringLiteral("id.txt"), QStringLiteral("alice"))));
    EXPECT_EQ(mode_of(path(QStringLiteral("id.txt"))), new_file_mode());
}

TEST_F(Store, DirectoryInPlaceOfFileFailsCleanly)
{
    ASSERT_TRUE(done(store.folder_step()));
    const QString file = settings::ratio_file(5);
    ASSERT_TRUE(QDir().mkpath(path(file)));

    const auto loaded = store.load(file, G);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().text().contains(path(file))) << loaded.error().text().toStdString();

    // The save has to fail without removing or replacing the directory; the check that it is still
    // one follows.
    const DiskResult saved = store.save(file, QStringLiteral("2"));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().contains(path(file))) << saved.error().text().toStdString();
    EXPECT_TRUE(QFileInfo(path(file)).isDir());

    // One bad entry must not hinder the others. Ratio 5 is at index 5 + 3 * 5 = 20, and a single
    // failure means that the seven files after it were handled as well as those before.
    const auto failures = store.ensure(QString());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].first, file);
    EXPECT_TRUE(failures[0].second.text().contains(path(file))) << failures[0].second.text().toStdString();
    EXPECT_EQ(bytes(settings::ratio_file(4)), QByteArray("\r\n"));
}

// Tells whether a file was replaced or left in place: a rename over it brings in another inode,
// while writing into it keeps the old one. 0 stands for a path that cannot be examined.
ino_t inode_of(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A save of what the file holds leaves the file itself in place (no
// temporary, no sync, no rename); any difference in bytes, or a password
// file with wider rights, is a real save.
TEST_F(Store, ASaveOfTheBytesTheFileHoldsWritesNothing)
{
    // The cases set apart the ways to compare wrongly: "alicE" has the same length as the stored
    // value, so size alone is not enough, and "alic" is a prefix of it. The third case holds the
    // right bytes and is still rewritten, because its mode 0644 is too wide for the password file.
    const struct {
        const char* file;
        QByteArray held;
        mode_t mode;
        const char* saved;
        bool written;
    } cases[] = {
        {"id.txt", "alice\r\n", 0644, "alice", false},
        {"ky.txt", "s3cret\r\n", 0600, "s3cret", false},
        {"ky.txt", "s3cret\r\n", 0644, "s3cret", true},
        {"id.txt", "alice\r\n\r\n", 0644, "alice", true}, // the ensure step's line goes
        {"id.txt", "alice\r\n", 0644, "alicE", true},
        {"id.txt", "alice\r\n", 0644, "alic", true},
        {"id.txt", "\r\n", 0644, "", false},
    };
    ASSERT_TRUE(done(store.folder_step()));
    for (const auto& c : cases) {
        const QString file = QString::fromLatin1(c.file);
        SCOPED_TRACE(c.file + (" " + c.held.toStdString()) + c.saved);
        put(file, c.held);
        ASSERT_EQ(::chmod(QFile::encodeName(path(file)).constData(), c.mode), 0);
        const ino_t before = inode_of(path(file));
        // A new disk and store for each case, so the counts start from zero and cover just the one
        // save below.
        CountingDisk disk;
        SettingsStore counted(base.path(), &disk);

        ASSERT_TRUE(done(counted.save(file, QString::fromLatin1(c.saved))));

        EXPECT_EQ(bytes(file), QByteArray(c.saved) + "\r\n");
        // The inode comparison is reliable because the temporary exists beside the old file until
        // the rename, so the two cannot share a number.
        EXPECT_EQ(inode_of(path(file)) != before, c.written);
        EXPECT_EQ(disk.writes > 0, c.written);
        EXPECT_EQ(disk.synced.size(), c.written ? 2 : 0);
        if (file == QStringLiteral("ky.txt")) {
            EXPECT_EQ(mode_of(path(file)), mode_t(0600));
        }
        // Hidden files are listed too, so a leftover temporary shows even if its name starts with
        // a dot. The comparison expects this file alone, which is why each case removes its file
        // at the end.
        EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{file});
        QFile::remove(path(file));
    }
}

// The file is synced before the rename and its folder after it, so a power
// cut cannot bring the old file back.
TEST_F(Store, ARealSaveSyncsTheFileThenItsFolder)
{
    ASSERT_TRUE(done(store.folder_step()));
    CountingDisk disk;
    SettingsStore counted(base.path(), &disk);
    // The empty string stands for no file at all, not for an empty one: the file is removed first
    // and put back only when there is content to hold.
    for (const char* held : {"", "alice\r\n"}) { // a new file and a replaced one
        SCOPED_TRACE(held);
        QFile::remove(path(QStringLiteral("id.txt")));
        if (*held != 0)
            put(QStringLiteral("id.txt"), held);
        disk.synced.clear();
        ASSERT_TRUE(done(counted.save(QStringLiteral("id.txt"), QStringLiteral("bob"))));
        ASSERT_EQ(disk.synced.size(), 2);
        // The temporary has to lie in the same folder as its target, since a rename replaces a
        // file atomically only within one file system. The expected path is canonical, so a
        // temporary folder reached through a symbolic link does not upset the comparison.
        EXPECT_EQ(QFileInfo(disk.synced[0]).absolutePath(), QFileInfo(store.folder()).canonicalFilePath());
        EXPECT_NE(QFileInfo(disk.synced[0]).fileName(), QStringLiteral("id.txt")); // the temporary
        EXPECT_EQ(disk.synced[1], QFileInfo(store.folder()).canonicalFilePath());
        EXPECT_EQ(bytes(QStringLiteral("id.txt")), QByteArray("bob\r\n"));
    }
}

struct DiskFailureCase {
    const char* name;
    FailingDisk::Step step;
    int error;
    const char* cause;
};

std::ostream& operator<<(std::ostream& os, const DiskFailureCase& c)
{
    return os << c.name;
}

class SaveOnAFailingDisk : public Store, public ::testing::WithParamInterface<DiskFailureCase> { };

// Whatever step fails, the stored file keeps its bytes, no temporary is
// left, and the failure names the file and says why in Chinese; once the
// disk works again the same store saves normally.
TEST_P(SaveOnAFailingDisk, LeavesTheFileAsItWasAndTellsWhy)
{
    const DiskFailureCase& c = GetParam();
    FailingDisk disk(c.step, c.error);
    SettingsStore failing(base.path(), &disk);
    // The password file goes through the same steps as an ordinary one, because its narrower
    // rights must not cost it the protection of the old content.
    for (const QString& file : {QStringLiteral("textadname2.txt"), QStringLiteral("ky.txt")}) {
        SCOPED_TRACE(file.toStdString());
        // The file is laid down before the disk is armed. The second line end, which a successful
        // save would drop, shows that not even that much has changed.
        put(file, "before\r\n\r\n");
        disk.arm();
        const DiskResult during = failing.save(file, QStringLiteral("during"));
        ASSERT_FALSE(during);
        EXPECT_EQ(bytes(file), QByteArray("before\r\n\r\n"));
        EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{file});
        // The path reported is that of the settings file the user knows, not of the temporary on
        // which the step failed.
        EXPECT_EQ(during.error().path, path(file));
        EXPECT_EQ(during.error().cause, QString::fromUtf8(c.cause));

        // The same store object is used again, so a failed save may leave no state in it that
        // hinders the next.
        disk.armed = false;
        EXPECT_TRUE(done(failing.save(file, QStringLiteral("after"))));
        EXPECT_EQ(bytes(file), QByteArray("after\r\n"));
        QFile::remove(path(file));
    }
}

// Three errors at each of three steps. The cause must depend on the error alone, so each text
// appears three times. In the short-write cases part of the data is accepted before the error
// comes, so a save that took the first count for success would be caught.
INSTANTIATE_TEST_SUITE_P(
    Errors, SaveOnAFailingDisk,
    ::testing::Values(
        DiskFailureCase{"FullAtWrite", FailingDisk::Step::FirstWrite, ENOSPC, "磁盘已满"},
        DiskFailureCase{"FullAfterAShortWrite", FailingDisk::Step::WriteAfterAShortOne, ENOSPC, "磁盘已满"},
        DiskFailureCase{"FullAtSync", FailingDisk::Step::Sync, ENOSPC, "磁盘已满"},
        DiskFailureCase{"IoErrorAtWrite", FailingDisk::Step::FirstWrite, EIO, "磁盘读写出错"},
        DiskFailureCase{"IoErrorAfterAShortWrite", FailingDisk::Step::WriteAfterAShortOne, EIO, "磁盘读写出错"},
        DiskFailureCase{"IoErrorAtSync", FailingDisk::Step::Sync, EIO, "磁盘读写出错"},
        DiskFailureCase{"QuotaAtWrite", FailingDisk::Step::FirstWrite, EDQUOT, "超出了磁盘配额"},
        DiskFailureCase{"QuotaAfterAShortWrite", FailingDisk::Step::WriteAfterAShortOne, EDQUOT, "超出了磁盘配额"},
        DiskFailureCase{"QuotaAtSync", FailingDisk::Step::Sync, EDQUOT, "超出了磁盘配额"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(DiskErrors, CommonCausesAreChineseTheRestTheSystemsText)
{
    EXPECT_EQ(settings::cause_text(ENOSPC), QString::fromUtf8("磁盘已满"));
    EXPECT_EQ(settings::cause_text(EROFS), QString::fromUtf8("所在的文件系统是只读的"));
    // EXDEV stands for the errors without a text of their own, which fall back to the system's
    // description.
    EXPECT_EQ(settings::cause_text(EXDEV), qt_error_string(EXDEV));
}

TEST_F(Store, UnwritableBaseFailsCleanly)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not bind root";
    const QByteArray basePath = QFile::encodeName(base.path());
    // Without write permission on the base, sys cannot be created. The folder step, each file of
    // ensure and a single save then all have to report the failure, each naming its own path.
    ASSERT_EQ(::chmod(basePath.constData(), 0555), 0);

    const DiskResult made = store.folder_step();
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text().contains(store.folder()));
    EXPECT_EQ(store.ensure(QString()).size(), 28);
    const DiskResult saved = store.save(QStringLiteral("id.txt"), QStringLiteral("x"));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().contains(path(QStringLiteral("id.txt"))));

    ::chmod(basePath.constData(), 0755);
}

TEST_F(Store, UnreadableFileLoadsAsNullopt)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not bind root";
    put(QStringLiteral("id.txt"), "alice\r\n");
    // The file exists but cannot be opened, which has to be a failure and not an empty value. The
    // mode need not be restored for the cleanup, since deleting a file takes rights on its folder,
    // not on the file.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("id.txt"))).constData(), 0), 0);

    const auto loaded = store.load(QStringLiteral("id.txt"), T);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().text().contains(path(QStringLiteral("id.txt"))));
}

// ---------------------------------------------------------------- base folder

TEST(BaseFolder, ProgramFolderWhenUsableElsePerUserFolder)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString sys = programDir + QStringLiteral("/sys");
    // Recorded before the lookup, so that the check below can tell a sys that was already there
    // from one the lookup created.
    const bool existed = QFileInfo::exists(sys);
    // The expected choice depends on where this test program happens to lie, so it is worked out
    // here. An existing sys has to be a writable folder itself; only without one does the
    // program's folder count.
    const bool usable =
        existed ? QFileInfo(sys).isDir() && QFileInfo(sys).isWritable() : QFileInfo(programDir).isWritable();

    const QString chosen = settings::default_base_folder();
    if (usable) {
        EXPECT_EQ(chosen, programDir);
    } else {
        EXPECT_EQ(chosen, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }
    // The lookup creates nothing: the folder step does.
    EXPECT_EQ(QFileInfo::exists(sys), existed);
    if (!existed)
        QDir(programDir).rmdir(QStringLiteral("sys")); // only when the check above failed
}

struct BaseCase {
    const char* name;
    // Lays out root/prog (and root/usr/...) with mounts; false to skip.
    std::function<bool(const QString& prog, PrivateMounts& mounts)> layout;
    bool perUser; // else the program's folder
    // Whether the choice should also name the program's sys as the place to import from; where
    // this is false, importFrom has to be empty.
    bool importsSys; // the program's read-only sys
};

std::ostream& operator<<(std::ostream& os, const BaseCase& c)
{
    return os << c.name;
}

class ChooseBase : public ::testing::TestWithParam<BaseCase> { };

// Decided from what is there and whether it can be written, and nothing is
// created on the way.
TEST_P(ChooseBase, FromWhatExists)
{
    const BaseCase& c = GetParam();
    QTemporaryDir root;
    // Two levels below root, so that prog/../share in the installed layouts leads to
    // root/usr/share and stays inside the temporary folder.
    const QString prog = root.filePath(QStringLiteral("usr/bin"));
    const QString perUser = root.filePath(QStringLiteral("home/data"));
    ASSERT_TRUE(QDir().mkpath(prog));
    // Declared after root, so it is destroyed before the folder tree it was used on.
    PrivateMounts mounts;
    if (!c.layout(prog, mounts))
        GTEST_SKIP() << "cannot make a folder read-only here: " << mounts.error().toStdString();
    // Taken after the layout has run, since some layouts create sys themselves. The choice must
    // leave this unchanged and must not create the per-user folder either.
    const bool sysExisted = QFileInfo::exists(prog + QStringLiteral("/sys"));

    const settings::BaseChoice chosen = settings::choose_base(prog, perUser);
    EXPECT_EQ(chosen.base, c.perUser ? perUser : prog);
    EXPECT_EQ(chosen.importFrom, c.importsSys ? prog + QStringLiteral("/sys") : QString());
    EXPECT_EQ(QFileInfo::exists(prog + QStringLiteral("/sys")), sysExisted);
    EXPECT_FALSE(QFileInfo::exists(perUser));
}

// A sys that can be read but not written leads to the per-user folder with an import; one that is
// a plain file leads there without. An existing share/norvik-console beside the program's folder
// marks an installation: it turns a writable folder without sys to the per-user choice and stops
// the import from a read-only sys, but a writable sys still wins.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ChooseBase,
    ::testing::Values(
        BaseCase{"WritableSys", [](const QString& prog, PrivateMounts&) { return QDir(prog).mkdir("sys"); }, false,
                 false},
        BaseCase{"NoSysInAWritableFolder", [](const QString&, PrivateMounts&) { return true; }, false, false},
        BaseCase{"NoSysInAReadOnlyFolder",
                 [](const QString& prog, PrivateMounts& mounts) { return mounts.read_only(prog); }, true, false},
        BaseCase{"ReadOnlySys",
                 [](const QString& prog, PrivateMounts& mounts) {
                     // The folder has to be made before it becomes read-only. If either step fails
                     // the layout returns false, and the test is skipped instead of failing.
                     return QDir(prog).mkdir("sys") && mounts.read_only(prog + QStringLiteral("/sys"));
                 },
                 true, true},
        BaseCase{"SysIsAFile",
                 [](const QString& prog, PrivateMounts&) {
                     QFile sys(prog + QStringLiteral("/sys"));
                     return sys.open(QIODevice::WriteOnly);
                 },
                 true, false},
        // Installed, the operator's own writable sys beside the program is
        // still the one used; without it, the per-user folder.
        BaseCase{"InstalledWithAWritableSys",
                 [](const QString& prog, PrivateMounts&) {
                     return QDir(prog).mkdir("sys") && QDir().mkpath(prog + QStringLiteral("/../share/norvik-console"));
                 },
                 false, false},
        BaseCase{"InstalledWithoutSys",
                 [](const QString& prog, PrivateMounts&) {
                     return QDir().mkpath(prog + QStringLiteral("/../share/norvik-console"));
                 },
                 true, false},
        BaseCase{"InstalledWithAReadOnlySys",
                 [](const QString& prog, PrivateMounts& mounts) {
                     return QDir(prog).mkdir("sys") &&
                            QDir().mkpath(prog + QStringLiteral("/../share/norvik-console")) &&
                            mounts.read_only(prog + QStringLiteral("/sys"));
                 },
                 true, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The program's folder cannot move within one process, so a copy of this
// program laid out as installed reports what it chooses through a file.
constexpr char kReportVariable[] = "NORVIK_BASE_FOLDER_REPORT";

struct Chosen {
    QString base;
    QString perUser;
    QString home; // the copy's own (each test program has one)
};

// Runs the copy at programPath; nullopt when it fails.
std::optional<Chosen> chosen_by_copy(const QString& programPath, const QString& report)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable is what makes the started program act as the copy. Without it the copy would
    // take the parent's branch and start a further copy of itself.
    env.insert(QString::fromLatin1(kReportVariable), report);
    QProcess copy;
    copy.setProcessEnvironment(env);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(programPath, {QStringLiteral("--gtest_filter=BaseFolder.InstalledConsoleUsesPerUserFolder")});
    // Waits up to two minutes. A crash, a timeout and a non-zero exit code, which GoogleTest gives
    // when a check in the copy fails, all count as failure, and the copy's merged output goes into
    // the message.
    if (!copy.waitForFinished(120000) || copy.exitStatus() != QProcess::NormalExit || copy.exitCode() != 0) {
        ADD_FAILURE() << "the copy failed:\n" << copy.readAll().toStdString();
        return std::nullopt;
    }
    QFile in(report);
    if (!in.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the copy left no report";
        return std::nullopt;
    }
    const QStringList lines = QString::fromUtf8(in.readAll()).split(u'\n');
    // Removed once read, so the second run cannot take the first one's report for its own.
    QFile::remove(report);
    // The copy writes two separators and no line end after the last path, so splitting gives
    // exactly three parts.
    if (lines.size() != 3) {
        ADD_FAILURE() << "the copy's report is not three lines";
        return std::nullopt;
    }
    return Chosen{lines[0], lines[1], lines[2]};
}

TEST(BaseFolder, InstalledConsoleUsesPerUserFolder)
{
    const QString report = qEnvironmentVariable(kReportVariable);
    if (!report.isEmpty()) {
        // The copy.
        QFile out(report);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const QString perUser = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // The order has to match the fields of Chosen: base, per-user folder, home. The copy
        // reports its own per-user folder and home because they may differ from the parent's.
        out.write((settings::default_base_folder() + u'\n' + perUser + u'\n' + QDir::homePath()).toUtf8());
        return;
    }

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    const QString data = root.filePath(QStringLiteral("usr/share/norvik-console"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(data));
    const QString program = bin + u'/' + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
    const QString reportPath = root.filePath(QStringLiteral("report.txt"));

    // Installed: the per-user folder, though bin/ is writable.
    const std::optional<Chosen> installed = chosen_by_copy(program, reportPath);
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->base.toStdString(), installed->perUser.toStdString());
    // The slash after the home path keeps a sibling such as /home/ab2 from passing as a folder
    // inside /home/ab.
    EXPECT_TRUE(installed->perUser.startsWith(installed->home + u'/')) << installed->perUser.toStdString();
    EXPECT_FALSE(QFileInfo::exists(bin + QStringLiteral("/sys")));

    // The same layout without share/norvik-console: the program's folder,
    // where the folder step, not the lookup, creates sys.
    ASSERT_TRUE(QDir(data).removeRecursively());
    const std::optional<Chosen> plain = chosen_by_copy(program, reportPath);
    ASSERT_TRUE(plain.has_value());
    // Compared with the canonical path because the program's folder is reported with symbolic
    // links resolved, while the temporary folder may have been reached through one.
    EXPECT_EQ(plain->base.toStdString(), QFileInfo(bin).canonicalFilePath().toStdString());
    EXPECT_FALSE(QFileInfo::exists(bin + QStringLiteral("/sys")));
}

} // namespace
