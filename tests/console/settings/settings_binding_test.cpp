#include "support/console_fixture.h"
#include "support/failing_disk.h"
#include "support/private_mounts.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <memory>

namespace {

QByteArray gbk(const char* utf8)
{
    return QStringEncoder("GB18030").encode(S(utf8));
}

QString sys_of(const ConsoleFixture& console)
{
    return console.base() + "/sys";
}

struct StartUp : ::testing::Test {
    ConsoleFixture console;
    QString sys() const { return console.base() + "/sys"; }
};

TEST_F(StartUp, FirstStartInAnEmptyFolderLeavesTheDocumentedFilesAndBoxes)
{
    console.aim_at_server = false; // nothing stored at all
    Form1& f = console.start();

    EXPECT_EQ(QDir(sys()).entryList(QDir::Files).size(), 28);
    EXPECT_EQ(read_setting(console.base(), "id.txt"), QByteArray("\r\n"));
    EXPECT_EQ(read_setting(console.base(), "ky.txt"), QByteArray("\r\n"));
    EXPECT_EQ(read_setting(console.base(), "ser.txt"), QByteArray("\r\n"));
    EXPECT_EQ(read_setting(console.base(), "spro.txt"), QByteArray("1080\r\n"));
    for (int k = 0; k < 8; ++k) {
        const QByteArray d = QByteArray::number(k);
        EXPECT_EQ(read_setting(console.base(), "textcs" + d + ".txt"), QByteArray("0\r\n"));
        EXPECT_EQ(read_setting(console.base(), "textbl" + d + ".txt"), QByteArray("1\r\n"));
        EXPECT_EQ(read_setting(console.base(), "textadname" + d + ".txt"), gbk("模拟量") + d + "\r\n");
        EXPECT_EQ(control<QLineEdit>(f, "Textcs", k)->text(), S("0"));
        EXPECT_EQ(control<QLineEdit>(f, "Textbl", k)->text(), S("1"));
        EXPECT_EQ(control<QLineEdit>(f, "Textadname", k)->text(), S("模拟量") + QString::number(k));
    }
    EXPECT_EQ(control<QLineEdit>(f, "idtext")->text(), QString());
    EXPECT_EQ(control<QLineEdit>(f, "kytext")->text(), QString());
    EXPECT_EQ(control<QLineEdit>(f, "seriptext")->text(), S("127.0.0.1"));
    EXPECT_EQ(control<QLineEdit>(f, "serprotext")->text(), S("1080"));
    EXPECT_EQ(console.link().port(), 1080);
    EXPECT_TRUE(f.link_ready());
    EXPECT_TRUE(console.messages->texts.isEmpty());
    EXPECT_EQ(QFile::permissions(sys() + "/ky.txt") & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(StartUp, ASecondStartBringsEveryValueBack)
{
    {
        ConsoleFixture first;
        Form1& f = first.start();
        control<QLineEdit>(f, "idtext")
            ->setText("12345678"); // longer than the typing limit: set by the program, kept whole
        control<QLineEdit>(f, "kytext")->setText(S("密码"));
        control<QLineEdit>(f, "Textcs", 3)->setText("-100");
        control<QLineEdit>(f, "Textbl", 3)->setText("0.5");
        control<QLineEdit>(f, "Textadname", 7)->setText(S("锅炉温度"));
        control<QLineEdit>(f, "seriptext")->setText("localhost");
        ASSERT_TRUE(QDir().rename(first.base() + "/sys", sys()));
    }
    Form1& f = console.start();
    EXPECT_EQ(control<QLineEdit>(f, "idtext")->text(), S("12345678"));
    EXPECT_EQ(f.state().id, S("12345678"));
    EXPECT_EQ(control<QLineEdit>(f, "kytext")->text(), S("密码"));
    EXPECT_EQ(f.state().ky, S("密码"));
    EXPECT_EQ(control<QLineEdit>(f, "Textcs", 3)->text(), S("-100"));
    EXPECT_EQ(control<QLineEdit>(f, "Textbl", 3)->text(), S("0.5"));
    EXPECT_EQ(control<QLineEdit>(f, "Textadname", 7)->text(), S("锅炉温度"));
    EXPECT_EQ(control<QLineEdit>(f, "Textadname", 6)->text(), S("模拟量6"));
    EXPECT_EQ(read_setting(console.base(), "textadname7.txt"), gbk("锅炉温度") + "\r\n");
    EXPECT_EQ(QFile::permissions(sys() + "/ky.txt") & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
}

// A name holding a comma, typed once, is the same name at every start.
TEST_F(StartUp, AChannelNameWithACommaComesBackWholeAtEveryStart)
{
    for (int start = 0; start < 2; ++start) {
        ConsoleFixture previous;
        if (start > 0) {
            ASSERT_TRUE(QDir().rename(sys(), previous.base() + "/sys"));
        }
        Form1& f = previous.start();
        if (start == 0)
            control<QLineEdit>(f, "Textadname", 2)->setText(S("温度,室内"));
        EXPECT_EQ(control<QLineEdit>(f, "Textadname", 2)->text(), S("温度,室内"));
        EXPECT_EQ(read_setting(previous.base(), "textadname2.txt"), "\"" + gbk("温度,室内") + "\"\r\n");
        ASSERT_TRUE(QDir().rename(previous.base() + "/sys", sys()));
    }
    Form1& f = console.start();
    EXPECT_EQ(control<QLineEdit>(f, "Textadname", 2)->text(), S("温度,室内"));
}

// Bytes that GB18030 does not carry both ways are shown as best they read
// (code page 936's 0x80 as the euro sign) and their file is left as it was:
// start-up only adds the ensure step's line.
TEST_F(StartUp, AFileWhoseBytesWouldNotComeBackIsNotRewritten)
{
    const struct {
        const char* file;
        QByteArray bytes;
        const char* box;
        int index;
        QString shown;
    } cases[] = {
        {"textadname0.txt", gbk("温度") + "\x80", "Textadname", 0, S("温度€")},
        {"id.txt",
         "a\xff"
         "b",
         "idtext", -1,
         S("a\xef\xbf\xbd"
           "b")},
        {"ky.txt", "p\x80", "kytext", -1, S("p€")},
    };
    ASSERT_TRUE(QDir().mkpath(sys()));
    for (const auto& c : cases) {
        QFile out(sys() + "/" + c.file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes + "\r\n");
    }
    Form1& f = console.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(control<QLineEdit>(f, c.box, c.index)->text(), c.shown);
        EXPECT_EQ(read_setting(console.base(), c.file), c.bytes + "\r\n\r\n");
    }
    // The operator's own change is saved as ever.
    control<QLineEdit>(f, "Textadname", 0)->setText(S("温度"));
    EXPECT_EQ(read_setting(console.base(), "textadname0.txt"), gbk("温度") + "\r\n");
}

// A start that changes nothing syncs and renames nothing, and leaves every
// file as a start always has: a box that start-up set holds its one line,
// any other file gained the ensure step's empty line.
TEST_F(StartUp, ASecondStartSyncsNothingAndLeavesTheSameBytes)
{
    {
        ConsoleFixture first;
        Form1& f = first.start();
        control<QLineEdit>(f, "idtext")->setText("42");
        control<QLineEdit>(f, "kytext")->setText(S("密码"));
        control<QLineEdit>(f, "Textbl", 3)->setText("0.5");
        ASSERT_TRUE(QDir().rename(first.base() + "/sys", sys()));
    }
    QMap<QString, QByteArray> before;
    for (const QString& file : QDir(sys()).entryList(QDir::Files))
        before[file] = read_setting(console.base(), file);
    auto disk = std::make_shared<CountingDisk>();
    console.aim_at_server = false; // the files as the first start left them
    console.configure = [disk](Form1Options& o) { o.disk = disk; };
    Form1& f = console.start();

    EXPECT_EQ(disk->synced, QStringList());
    EXPECT_EQ(QDir(sys()).entryList(QDir::Files | QDir::Hidden), before.keys());
    int grown = 0;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QByteArray now = read_setting(console.base(), it.key());
        EXPECT_TRUE(now == it.value() || now == it.value() + "\r\n") << now.toStdString();
        grown += int(now != it.value());
    }
    EXPECT_EQ(disk->writes, grown); // one append each, nothing else
    // Boxes that start-up sets keep their single line.
    EXPECT_EQ(read_setting(console.base(), "id.txt"), QByteArray("42\r\n"));
    EXPECT_EQ(read_setting(console.base(), "ky.txt"), gbk("密码") + "\r\n");
    EXPECT_EQ(read_setting(console.base(), "spro.txt"), QByteArray("1080\r\n"));
    EXPECT_EQ(read_setting(console.base(), "textbl3.txt"), QByteArray("0.5\r\n"));
    EXPECT_EQ(QFile::permissions(sys() + "/ky.txt") & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(control<QLineEdit>(f, "kytext")->text(), S("密码"));
    EXPECT_TRUE(console.messages->texts.isEmpty());

    // A real change afterwards is a full save again.
    control<QLineEdit>(f, "Textbl", 3)->setText("0.25");
    EXPECT_EQ(disk->synced.size(), 2);
    EXPECT_EQ(read_setting(console.base(), "textbl3.txt"), QByteArray("0.25\r\n"));
}

TEST_F(StartUp, StoredValuesAreReadByTheFileRules)
{
    write_setting(console.base(), "textcs0.txt", "1.50");
    write_setting(console.base(), "textbl0.txt", "007");
    write_setting(console.base(), "textadname1.txt", S("锅炉,温度"));
    write_setting(console.base(), "textadname2.txt", S("  \"A, B\"  "));
    write_setting(console.base(), "textbl2.txt", ""); // emptied by the operator
    Form1& f = console.start();
    EXPECT_EQ(control<QLineEdit>(f, "Textcs", 0)->text(), S("1.5"));
    EXPECT_EQ(control<QLineEdit>(f, "Textbl", 0)->text(), S("7"));
    EXPECT_EQ(control<QLineEdit>(f, "Textadname", 1)->text(), S("锅炉"));
    EXPECT_EQ(control<QLineEdit>(f, "Textadname", 2)->text(), S("A, B"));
    EXPECT_EQ(control<QLineEdit>(f, "Textbl", 2)->text(), S("1"));
    // What start-up changed is stored in its new form.
    EXPECT_EQ(read_setting(console.base(), "textcs0.txt"), QByteArray("1.5\r\n"));
    EXPECT_EQ(read_setting(console.base(), "textadname1.txt"), gbk("锅炉") + "\r\n");
    EXPECT_EQ(read_setting(console.base(), "textbl2.txt"), QByteArray("1\r\n"));
}

TEST_F(StartUp, AValueEqualToTheInitialTextIsNotStoredAgain)
{
    write_setting(console.base(), "textcs4.txt", "0");
    Form1& f = console.start();
    // The box did not change, so its file only gained the ensure step's line.
    EXPECT_EQ(read_setting(console.base(), "textcs4.txt"), QByteArray("0\r\n\r\n"));
    EXPECT_EQ(control<QLineEdit>(f, "Textcs", 4)->text(), S("0"));
}

// The account box's typing limit is for the operator: a longer stored
// account is shown, kept and sent whole, by every request.
TEST_F(StartUp, AStoredAccountLongerThanTheTypingLimitIsKeptAndSentWhole)
{
    write_setting(console.base(), "id.txt", "123456");
    Form1& f = console.start();
    EXPECT_EQ(control<QLineEdit>(f, "idtext")->text(), S("123456"));
    EXPECT_EQ(read_setting(console.base(), "id.txt"), QByteArray("123456\r\n"));
    QTest::mouseClick(control<QPushButton>(f, "Command_CX"), Qt::LeftButton); // the status query
    EXPECT_TRUE(console.sent().contains("|ID123456|"));
    QTest::mouseClick(control<QPushButton>(f, "Commandcx"), Qt::LeftButton); // the schedule query
    EXPECT_TRUE(console.sent().contains("|ID123456|"));
}

TEST_F(StartUp, ASysFolderWithoutTheAccountFileDoesNotStopStartUp)
{
    QDir(console.base()).mkpath("sys");
    write_setting(console.base(), "ky.txt", "abc");
    Form1& f = console.start();
    EXPECT_EQ(control<QLineEdit>(f, "kytext")->text(), S("abc"));
    EXPECT_EQ(read_setting(console.base(), "id.txt"), QByteArray("\r\n"));
}

// A box's Change handler runs on every change of its text, set by the
// program as well as typed, and never when the text is set to what it holds.
TEST_F(StartUp, EveryChangeOfABoxIsSavedAtOnceAndOnlyARealChange)
{
    Form1& f = console.start();
    QSignalSpy changes(control<QLineEdit>(f, "Textbl", 5), &QLineEdit::textChanged);
    control<QLineEdit>(f, "Textbl", 5)->setText("2.5");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(read_setting(console.base(), "textbl5.txt"), QByteArray("2.5\r\n"));

    write_setting(console.base(), "textbl5.txt", "marker");
    control<QLineEdit>(f, "Textbl", 5)->setText("2.5");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(read_setting(console.base(), "textbl5.txt"), QByteArray("marker\r\n"));

    // Typing: each keystroke stores the text so far; emptying stores an empty line.
    control<QLineEdit>(f, "Textbl", 5)->clear();
    EXPECT_EQ(read_setting(console.base(), "textbl5.txt"), QByteArray("\r\n"));
    control<QLineEdit>(f, "Textbl", 5)->setFocus();
    QTest::keyClicks(control<QLineEdit>(f, "Textbl", 5), "0.25");
    EXPECT_EQ(read_setting(console.base(), "textbl5.txt"), QByteArray("0.25\r\n"));
    control<QLineEdit>(f, "kytext")->setText("s3cret");
    EXPECT_EQ(read_setting(console.base(), "ky.txt"), QByteArray("s3cret\r\n"));
    EXPECT_EQ(QFile::permissions(sys() + "/ky.txt") & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(StartUp, TypingThePortReopensTheLinkAtEachKeystroke)
{
    Form1& f = console.start();
    control<QLineEdit>(f, "serprotext")->clear();
    EXPECT_EQ(console.link().port(), 0);
    QList<qint64> ports;
    QObject::connect(control<QLineEdit>(f, "serprotext"), &QLineEdit::textChanged,
                     [&] { ports << console.link().port(); });
    control<QLineEdit>(f, "serprotext")->setFocus();
    QTest::keyClicks(control<QLineEdit>(f, "serprotext"), "1080");
    EXPECT_EQ(ports, (QList<qint64>{1, 10, 108, 1080}));
    EXPECT_EQ(read_setting(console.base(), "spro.txt"), QByteArray("1080\r\n"));
}

TEST_F(StartUp, ASettingsFileThatCannotBeWrittenIsToldOnceAndTheConsoleGoesOn)
{
    QDir(console.base()).mkpath("sys/textadname3.txt"); // a folder where the file should be
    write_setting(console.base(), "id.txt", "777");
    Form1& f = console.start();
    f.show();
    ASSERT_TRUE(wait_for([&] { return !console.messages->texts.isEmpty(); }));
    EXPECT_TRUE(console.messages->texts.join('\n').contains("textadname3.txt"));
    EXPECT_EQ(control<QLineEdit>(f, "idtext")->text(), S("777"));
    EXPECT_EQ(control<QLineEdit>(f, "Textadname", 3)->text(), S("模拟量3"));
    const auto told = console.messages->texts.size();
    control<QLineEdit>(f, "Textadname", 3)->setText("a");
    control<QLineEdit>(f, "Textadname", 3)->setText("ab");
    wait_for([] { return false; }, 50);
    EXPECT_LE(console.messages->texts.size(), told + 1);
    f.data_rx();
    EXPECT_FALSE(console.sent().isEmpty());
}

// ---------------------------------------------------------------- damaged folders

struct DamageCase {
    const char* name;
    // Damages the settings folder of console; the empty text, or why this
    // machine cannot.
    std::function<QString(ConsoleFixture& console, PrivateMounts& mounts)> damage;
    QStringList named; // what the one message names
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c)
{
    return os << c.name;
}

class DamagedFolder : public ::testing::TestWithParam<DamageCase> { };

// However the folder is damaged, the operator gets one message for it, not
// one per file and step, and none for the edits that follow; what can be
// read is loaded, and the console still sends.
TEST_P(DamagedFolder, IsToldInOneMessage)
{
    const DamageCase& c = GetParam();
    ConsoleFixture console;
    PrivateMounts mounts;
    write_setting(console.base(), "textadname0.txt", S("锅炉"));
    if (const QString skip = c.damage(console, mounts); !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    console.aim_at_server = false;
    Form1& f = console.start();
    f.show();
    control<QLineEdit>(f, "serprotext")->setText("1080");
    control<QLineEdit>(f, "Textcs", 0)->setText("5");
    control<QLineEdit>(f, "Textadname", 3)->setText("x");
    control<QLineEdit>(f, "kytext")->setText("pw");
    ASSERT_TRUE(wait_for([&] { return !console.messages->texts.isEmpty(); }));
    wait_for([] { return false; }, 100);
    ASSERT_EQ(console.messages->texts.size(), 1) << console.messages->texts.join("\n----\n").toStdString();
    for (const QString& named : c.named)
        EXPECT_TRUE(console.messages->texts[0].contains(named)) << named.toStdString();
    f.data_rx();
    EXPECT_FALSE(console.sent().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedFolder,
    ::testing::Values(DamageCase{"SysIsAPlainFile",
                                 [](ConsoleFixture& console, PrivateMounts&) {
                                     QDir(console.base() + "/sys").removeRecursively();
                                     QFile blocker(console.base() + "/sys");
                                     if (!blocker.open(QIODevice::WriteOnly))
                                         return QStringLiteral("cannot write the blocker");
                                     return QString();
                                 },
                                 {"/sys"}},
                      DamageCase{"ReadOnlySysFolder",
                                 [](ConsoleFixture& console, PrivateMounts& mounts) {
                                     write_setting(console.base(), "id.txt", "00042");
                                     return mounts.read_only(console.base() + "/sys") ? QString() : mounts.error();
                                 },
                                 {"/sys"}},
                      DamageCase{"FilesThatAreFolders",
                                 [](ConsoleFixture& console, PrivateMounts&) {
                                     for (const char* file : {"id.txt", "textbl1.txt", "textadname3.txt"})
                                         QDir(console.base()).mkpath(QStringLiteral("sys/") + file);
                                     return QString();
                                 },
                                 {"id.txt", "textbl1.txt", "textadname3.txt", S("这是一个文件夹，不是设置文件")}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A file that was told is told again once a save of it has worked and a
// later one fails, and only that file.
TEST(DamagedFolderAgain, AFileThatWorkedAgainIsToldAtItsNextFailure)
{
    ConsoleFixture console;
    const QString name3 = console.base() + "/sys/textadname3.txt";
    QDir().mkpath(name3);
    QDir().mkpath(console.base() + "/sys/textbl1.txt");
    Form1& f = console.start();
    f.show();
    ASSERT_TRUE(wait_for([&] { return console.messages->texts.size() == 1; }));

    ASSERT_TRUE(QDir().rmdir(name3));
    control<QLineEdit>(f, "Textadname", 3)->setText("works");
    EXPECT_EQ(read_setting(console.base(), "textadname3.txt"), QByteArray("works\r\n"));
    ASSERT_TRUE(QFile::remove(name3) && QDir().mkpath(name3));
    control<QLineEdit>(f, "Textadname", 3)->setText("fails");
    control<QLineEdit>(f, "Textadname", 3)->setText("fails again");
    control<QLineEdit>(f, "Textbl", 1)->setText("2"); // still failing, already told
    ASSERT_TRUE(wait_for([&] { return console.messages->texts.size() == 2; }));
    wait_for([] { return false; }, 100);
    ASSERT_EQ(console.messages->texts.size(), 2);
    EXPECT_TRUE(console.messages->texts[1].contains(name3));
    EXPECT_FALSE(console.messages->texts[1].contains("textbl1.txt"));
}

// ---------------------------------------------------------------- read-only sys beside the program

// A sys beside the program that can be read but not written: its values
// come into the per-user folder, owner-only for the password, the operator
// is told once where they are kept now, and the old folder is left as it is.
TEST(ReadOnlySysBesideTheProgram, ItsValuesMoveToThePerUserFolderAndTheOperatorIsToldOnce)
{
    QTemporaryDir root;
    const QString prog = root.filePath("bin");
    const QString perUser = root.filePath("home/.local/share/norvik-console");
    ASSERT_TRUE(QDir().mkpath(prog));
    LoopbackPeer peer;
    const QString port = QString::number(peer.port());
    write_setting(prog, "id.txt", "00042");
    write_setting(prog, "ky.txt", "secret");
    write_setting(prog, "ser.txt", "127.0.0.1");
    write_setting(prog, "spro.txt", port);
    write_setting(prog, "textcs2.txt", "3.5");
    write_setting(prog, "textadname7.txt", S("锅炉"));
    PrivateMounts mounts;
    if (!mounts.read_only(prog + "/sys"))
        GTEST_SKIP() << "cannot make a folder read-only here: " << mounts.error().toStdString();
    const QByteArray oldAccount = read_setting(prog, "id.txt");

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ConsoleFixture console;
        console.aim_at_server = false;
        console.configure = [&](Form1Options& o) {
            o.settingsBase.clear();
            o.programFolder = prog;
            o.perUserFolder = perUser;
        };
        Form1& f = console.start();
        f.show();
        EXPECT_EQ(control<QLineEdit>(f, "idtext")->text(), S("00042"));
        EXPECT_EQ(control<QLineEdit>(f, "kytext")->text(), S("secret"));
        EXPECT_EQ(control<QLineEdit>(f, "serprotext")->text(), port);
        EXPECT_EQ(control<QLineEdit>(f, "Textcs", 2)->text(), S("3.5"));
        EXPECT_EQ(control<QLineEdit>(f, "Textadname", 7)->text(), S("锅炉"));
        EXPECT_EQ(read_setting(perUser, "ky.txt"), QByteArray("secret\r\n"));
        EXPECT_EQ(QFile::permissions(perUser + "/sys/ky.txt") & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(read_setting(prog, "id.txt"), oldAccount);
        wait_for([] { return false; }, 100);
        if (start == 1) {
            ASSERT_EQ(console.messages->texts.size(), 1);
            EXPECT_TRUE(console.messages->texts[0].contains(perUser + "/sys"));
            EXPECT_TRUE(console.messages->texts[0].contains(prog + "/sys"));
        } else {
            EXPECT_TRUE(console.messages->texts.isEmpty()) << console.messages->texts.join('\n').toStdString();
        }
    }
}

// ---------------------------------------------------------------- full disk

// Writes into path until the file system is full; true when it filled.
bool fill_up(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray chunk(64 * 1024, 'f');
    bool full = false;
    for (int i = 0; i < 1024 && !full; ++i) // at most 64 MiB
        full = ::write(fd, chunk.constData(), static_cast<std::size_t>(chunk.size())) < 0 && errno == ENOSPC;
    // The last pages: a byte at a time, so that nothing is left over.
    while (full && ::write(fd, "f", 1) == 1) { }
    ::close(fd);
    return full;
}

// A box changed while the disk is full: its file keeps its old bytes, the
// operator is told once with the file and the cause, and the first change
// after the disk has room is saved. On a real, tiny tmpfs.
TEST(FullDisk, AChangeOnAFullFileSystemKeepsTheFileAndIsToldOnce)
{
    ConsoleFixture console; // its folder outlives the mount, so it can be removed afterwards
    PrivateMounts mounts;
    if (!mounts.ok())
        GTEST_SKIP() << "no private tmpfs on this machine: " << mounts.why_not().toStdString();
    ASSERT_TRUE(mounts.tmpfs(console.base(), 512 * 1024)) << mounts.error().toStdString();

    Form1& f = console.start();
    f.show();
    control<QLineEdit>(f, "Textadname", 2)->setText("before");
    ASSERT_EQ(read_setting(console.base(), "textadname2.txt"), QByteArray("before\r\n"));
    const QString filler = console.base() + "/filler";
    ASSERT_TRUE(fill_up(filler));

    control<QLineEdit>(f, "Textadname", 2)->setText("during");
    control<QLineEdit>(f, "Textadname", 2)->setText("during2");
    EXPECT_EQ(read_setting(console.base(), "textadname2.txt"), QByteArray("before\r\n"));
    ASSERT_TRUE(wait_for([&] { return !console.messages->texts.isEmpty(); }));
    wait_for([] { return false; }, 50);
    ASSERT_EQ(console.messages->texts.size(), 1) << console.messages->texts.join('\n').toStdString();
    EXPECT_TRUE(console.messages->texts[0].contains(console.base() + "/sys/textadname2.txt"));
    EXPECT_TRUE(console.messages->texts[0].contains(S("磁盘已满")));
    EXPECT_EQ(QDir(sys_of(console)).entryList(QDir::Files | QDir::Hidden).size(), 28); // no temporary left

    ASSERT_TRUE(QFile::remove(filler));
    control<QLineEdit>(f, "Textadname", 2)->setText("after");
    EXPECT_EQ(read_setting(console.base(), "textadname2.txt"), QByteArray("after\r\n"));
    wait_for([] { return false; }, 50);
    EXPECT_EQ(console.messages->texts.size(), 1);
}

// The same through a disk that fails on demand, for each way a save can
// fail; the account box, whose value goes into every request.
TEST(FullDisk, EveryFailedWriteOrSyncKeepsTheFileAndIsToldOnce)
{
    for (const auto step : {FailingDisk::Step::FirstWrite, FailingDisk::Step::Sync}) {
        ConsoleFixture console;
        auto disk = std::make_shared<FailingDisk>(step, EDQUOT);
        disk->armed = false;
        console.configure = [disk](Form1Options& o) { o.disk = disk; };
        write_setting(console.base(), "id.txt", "00007");
        Form1& f = console.start();
        f.show();

        disk->arm();
        control<QLineEdit>(f, "idtext")->setText("00008");
        control<QLineEdit>(f, "idtext")->setText("00009");
        EXPECT_EQ(read_setting(console.base(), "id.txt"), QByteArray("00007\r\n"));
        ASSERT_TRUE(wait_for([&] { return !console.messages->texts.isEmpty(); }));
        disk->armed = false;
        control<QLineEdit>(f, "idtext")->setText("00010");
        EXPECT_EQ(read_setting(console.base(), "id.txt"), QByteArray("00010\r\n"));
        wait_for([] { return false; }, 50);
        ASSERT_EQ(console.messages->texts.size(), 1);
        EXPECT_TRUE(console.messages->texts[0].contains("id.txt"));
        EXPECT_TRUE(console.messages->texts[0].contains(S("超出了磁盘配额")));
    }
}

} // namespace
