// The program's open text file: line ends, reading what others wrote, and the
// run-time errors it reports.
#include "core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test works in a temporary folder of its own. What TextFile writes is checked through a
// separate QFile that reads the raw bytes without translating line ends, so CR and LF stay
// visible.
class TextFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray contents(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(TextFileTest, LinesEndWithCrLfAndReachTheDiskAtOnce) {
    TextFile file;
    ASSERT_TRUE(file.open(path("a.txt"), TextFile::Mode::Output));
    ASSERT_TRUE(file.printLine(QStringLiteral("first")));
    // Read while the file is still open: the line must already have left the program's buffer.
    EXPECT_EQ(contents("a.txt"), "first\r\n");
    ASSERT_TRUE(file.writeQuoted(QStringLiteral("DEF R1;MP;")));
    ASSERT_TRUE(file.printLine(QString::fromUtf8("µ")));
    EXPECT_EQ(contents("a.txt"), "first\r\n\"DEF R1;MP;\"\r\n\xC2\xB5\r\n");
    // Bytes and not characters: 7 for the first line, 14 for the quoted one with its quotes and
    // line end, and 4 for the last, whose one character takes two bytes in UTF-8.
    EXPECT_EQ(file.size(), 25);
}

TEST_F(TextFileTest, ReadsLinesEndedEitherWay) {
    QFile raw(path("b.txt"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    // One line end of each kind, and a last line without any, which must still be returned.
    raw.write("crlf\r\nlf\ncr\rlast");
    raw.close();
    TextFile file;
    ASSERT_TRUE(file.open(path("b.txt"), TextFile::Mode::Input));
    QStringList lines;
    QString line;
    while (file.readLine(line))
        lines << line;
    EXPECT_EQ(lines, QStringList({"crlf", "lf", "cr", "last"}));
    // The end of the file is reported like an error. A reader has to look at the number to tell it
    // from a real failure.
    EXPECT_EQ(file.lastError().number, TextFile::InputPastEndOfFile);
}

TEST_F(TextFileTest, AppendGoesAfterTheLastByte) {
    QFile raw(path("c.txt"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write("old\r\n");
    raw.close();
    TextFile file;
    ASSERT_TRUE(file.open(path("c.txt"), TextFile::Mode::Append));
    ASSERT_TRUE(file.printLine(QStringLiteral("new")));
    EXPECT_EQ(contents("c.txt"), "old\r\nnew\r\n");
}

TEST_F(TextFileTest, OpeningErrorsCarryTheirRunTimeNumbers) {
    const struct {
        QString path;
        TextFile::Mode mode;
        int number;
        const char* description;
    } cases[] = {
        {path("missing.txt"), TextFile::Mode::Input, 53, "File not found"},
        {path("no folder/x.txt"), TextFile::Mode::Append, 76, "Path not found"},
        {path("no folder/x.txt"), TextFile::Mode::Output, 76, "Path not found"},
        {dir.path(), TextFile::Mode::Input, 75, "Path/File access error"},
        {dir.path(), TextFile::Mode::Append, 75, "Path/File access error"},
        {QString(), TextFile::Mode::Append, 75, "Path/File access error"},
    };
    // A new object for each case, so that no error number can be left over from the case before.
    for (const auto& c : cases) {
        TextFile file;
        EXPECT_FALSE(file.open(c.path, c.mode)) << c.path.toStdString();
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.lastError().number, c.number) << c.path.toStdString();
        EXPECT_EQ(file.lastError().description, c.description);
    }
}

TEST_F(TextFileTest, AMovedFileIsClosedOnceByItsLastOwner) {
    TextFile outer;
    {
        TextFile inner;
        ASSERT_TRUE(inner.open(path("d.txt"), TextFile::Mode::Output));
        // The inner object is destroyed right after giving its file away. Its destructor must not
        // close the file that now belongs to the outer one.
        outer = std::move(inner);
    }
    ASSERT_TRUE(outer.isOpen());
    EXPECT_TRUE(outer.printLine(QStringLiteral("still open")));
    EXPECT_TRUE(outer.close());
    // Closing a file that is already closed succeeds, while writing to it fails with an error
    // number and adds nothing.
    EXPECT_TRUE(outer.close());
    EXPECT_FALSE(outer.printLine(QStringLiteral("closed")));
    EXPECT_EQ(outer.lastError().number, TextFile::BadFileNameOrNumber);
    EXPECT_EQ(contents("d.txt"), "still open\r\n");
}

} // namespace
