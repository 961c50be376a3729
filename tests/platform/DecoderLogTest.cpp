// The video decoder's messages: folded repeats, whole lines from pieces
// written by several threads at once, and a real FFmpeg failure (a stream
// whose server refuses the connection) reaching the sink and never the
// process's standard error.
#include "CameraCapture.h"
#include "DecoderLog.h"
#include "RepeatFold.h"

#include <QTcpServer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const int error = 16;  // FFmpeg's levels
const int warning = 24;
const int debug = 48;

struct Message
{
    int level;
    const char *text;
    qint64 atMs;
};

struct FoldCase
{
    const char *name;
    std::vector<Message> messages;
    std::vector<std::string> written; // then the lines of flush(), after "|"
};

std::vector<std::string> folded(const FoldCase &row)
{
    RepeatFold fold(1000, 2);
    std::vector<std::string> written;
    for (const Message &message : row.messages)
        for (const RepeatFold::Line &line : fold.add(message.level, message.text, message.atMs))
            written.push_back(std::to_string(line.level) + " " + line.text);
    written.push_back("|");
    for (const RepeatFold::Line &line : fold.flush())
        written.push_back(std::to_string(line.level) + " " + line.text);
    return written;
}

TEST(RepeatFold, WritesEachKindOnceAndCountsItsRepeats)
{
    const FoldCase rows[] = {
        {"addresses differ",
         {{error, "[tcp @ 0x55d0c8a1b2c0] Connection to tcp://127.0.0.1:8554 failed: Connection refused", 0},
          {error, "[tcp @ 0x55d0c8a1b300] Connection to tcp://127.0.0.1:8554 failed: Connection refused", 10},
          {error, "[tcp @ 0x7f00] Connection to tcp://127.0.0.1:8554 failed: Connection refused", 20}},
         {"16 [tcp] Connection to tcp://127.0.0.1:8554 failed: Connection refused", "|",
          "16 [tcp] Connection to tcp://127.0.0.1:8554 failed: Connection refused (2 more times)"}},
        {"a pattern of two repeats",
         {{error, "A", 0}, {warning, "B", 1}, {error, "A", 2}, {warning, "B", 3}, {error, "A", 4}},
         {"16 A", "24 B", "|", "16 A (2 more times)", "24 B (1 more times)"}},
        {"the window passes: the count, and the kind anew",
         {{error, "A", 0}, {error, "A", 500}, {error, "A", 1000}, {error, "A", 1100}},
         {"16 A", "16 A (1 more times)", "16 A", "|", "16 A (1 more times)"}},
        {"more kinds than it holds: the oldest goes with its count",
         {{error, "A", 0}, {error, "A", 1}, {error, "B", 2}, {error, "C", 3}, {error, "A", 4}},
         {"16 A", "16 B", "16 C", "16 A (1 more times)", "16 A", "|"}},
        {"one text at two levels is two kinds", {{error, "X", 0}, {warning, "X", 1}}, {"16 X", "24 X", "|"}},
        {"passwords and control characters",
         {{error, "Cannot open rtsp://admin:s3cret@10.0.0.5/live and rtsp://10.0.0.6/x\x1b[2J", 0}},
         {"16 Cannot open rtsp://admin:********@10.0.0.5/live and rtsp://10.0.0.6/x\\x1b[2J", "|"}},
    };
    for (const FoldCase &row : rows)
        EXPECT_EQ(folded(row), row.written) << row.name;
}

class DecoderLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.clear();
        }
        DecoderLog::attach(collect);
    }
    void TearDown() override { DecoderLog::detach(); }

    static void collect(DecoderLog::Level level, const QString &line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back((level == DecoderLog::Level::Error ? "ERROR " : "TRACE ") + line);
    }
    static QStringList collected()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    static std::mutex mutex;
    static QStringList lines;
};

std::mutex DecoderLogTest::mutex;
QStringList DecoderLogTest::lines;

// Four threads write their lines in three pieces each, all at once: every
// line arrives whole, none mixed with another thread's; debugging output
// is dropped.
TEST_F(DecoderLogTest, PiecesOfEachThreadMakeWholeLines)
{
    const int linesPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string name = "thread " + std::to_string(t);
            for (int i = 0; i < linesPerThread; ++i) {
                DecoderLog::receive(warning, name.c_str());
                DecoderLog::receive(debug, " debugging\n");
                DecoderLog::receive(error, ", line ");
                DecoderLog::receive(warning, (std::to_string(i) + "\n").c_str());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const QStringList received = collected();
    ASSERT_EQ(received.size(), 4 * linesPerThread);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < linesPerThread; ++i)
            EXPECT_TRUE(received.contains(QString("ERROR thread %1, line %2").arg(t).arg(i))) << t << " " << i;
    }
}

// Standard error during the call, from the file descriptor up.
template <typename Action>
QByteArray standardErrorOf(Action action)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "cannot capture";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    action();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

// A stream whose server refuses the connection, opened the way the camera
// is: FFmpeg's complaint reaches the sink as an ERROR line without its
// object address, and nothing reaches standard error, also when the stream
// is tried again (OpenCV sets FFmpeg's logging up again at each opening).
TEST_F(DecoderLogTest, RefusedStreamIsLoggedAndKeptOffStandardError)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    CameraInfo camera;
    camera.isVirtual = true;
    camera.captureTarget = QString("rtsp://viewer:pa55word@127.0.0.1:%1/live").arg(port);
    CameraCapture capture;
    const QByteArray written = standardErrorOf([&] {
        EXPECT_FALSE(capture.open(camera));
        EXPECT_FALSE(capture.open(camera));
    });
    EXPECT_EQ(written, QByteArray());
    DecoderLog::flush();
    const QStringList received = collected();
    ASSERT_FALSE(received.isEmpty());
    const QString all = received.join("\n");
    const QString refused = QString("ERROR [tcp] Connection to tcp://127.0.0.1:%1").arg(port);
    EXPECT_EQ(received.filter(refused).size(), 2) << "the line and its count\n" << all.toStdString();
    EXPECT_TRUE(received.filter(refused).last().endsWith("Connection refused (1 more times)")) << all.toStdString();
    EXPECT_FALSE(all.contains("0x"));
    EXPECT_FALSE(all.contains("pa55word"));
}

} // namespace
