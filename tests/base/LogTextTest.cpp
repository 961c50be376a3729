// What reaches a log line: secrets and phones masked, one line, and every
// other character as it was.
#include "LogText.h"

#include <gtest/gtest.h>

namespace {

struct Row
{
    const char *what;
    QString text;
    QString logged;
};

TEST(LogText, MasksSecretsAndPhonesAndKeepsTheRest)
{
    LogSecrets::Known known;
    known.secrets = {QStringLiteral("Zq9-session-Tk"), QStringLiteral("Zq9%2Bsession")};
    known.phones = {QStringLiteral("05718888123")};
    const QString image = QString(300, QLatin1Char('Q')) + QStringLiteral("==");
    // Over-long texts are cut 32 characters short of 64 KB, where nothing is split.
    const int cut = 64 * 1024 - 32;
    const QString prose = QStringLiteral("word ").repeated(20000);
    const QString splitSecret = prose.left(cut - 4) + "Zq9-session-Tk" + prose;
    const QString splitNumber = prose.left(cut - 6) + "13812345678 " + prose;
    const Row rows[] = {
        {"mobile numbers alone, not inside longer numbers or as twelve digits",
         "call 13812345678 or 19900001111; order 2013812345678, 138123456789, 12812345678",
         "call *******5678 or *******1111; order 2013812345678, 138123456789, 12812345678"},
        {"a known member's phone wherever it is, formatted or not",
         "member 05718888123 (0571-8888-123)", "member *******8123 (0571-8888-123)"},
        {"query values, names and fragment kept; the text after the address kept",
         "http://127.0.0.1:8080/api/user?token=ab%2Bc&mac=S1&flag#top(Timeout)",
         "http://127.0.0.1:8080/api/user?token=********&mac=********&flag#top(Timeout)"},
        {"a user-info password, but not a port",
         "Cannot open rtsp://admin:p@ss:w0rd@10.0.0.5:554/live, tcp://127.0.0.1:8554 refused",
         "Cannot open rtsp://admin:********@10.0.0.5:554/live, tcp://127.0.0.1:8554 refused"},
        {"tokens and passwords in JSON, escaped quotes and nested JSON included",
         R"({"state":0,"token":"a\"b","brandId":"B7","msg":"{\"passWord\":\"pw1\"}","access_token": "x"})",
         R"({"state":0,"token":"********","brandId":"B7","msg":"{\"passWord\":\"********\"}","access_token": "********"})"},
        {"a form body and prose", "grant_type=client_credentials&client_id=Id1&client_secret=s%2Bc; Session token: t1 held",
         "grant_type=client_credentials&client_id=Id1&client_secret=********; Session token: ******** held"},
        {"a phone field keeps its last four digits, whatever its form",
         R"({"mobilePhone": "+86 0571-8888-1234", "tel":13812345678, "name":"Li"})",
         R"({"mobilePhone": "+** ****-****-1234", "tel":*******5678, "name":"Li"})"},
        {"known secrets, raw and percent-encoded, without their names",
         "echo Zq9-session-Tk then ?t=1 and Zq9%2Bsession", "echo ******** then ?t=1 and ********"},
        {"control characters: one line, no forged record",
         QStringLiteral("Li\nLei\r\n2026-01-01 ERROR forged\x1b[2J\t") + QChar(0x2028) + QChar(0x85),
         "Li\\nLei\\r\\n2026-01-01 ERROR forged\\x1b[2J\\t\\u2028\\u0085"},
        {"a face image is cut to its prefix", "\"image\": \"" + image + "\"",
         "\"image\": \"" + QString(32, QLatin1Char('Q')) + "...(302 chars)\""},
        {"an over-long text is cut, with its length", prose, prose.left(cut) + "...(100000 chars)"},
        {"never inside a known secret", splitSecret,
         prose.left(cut - 4) + QString("...(%1 chars)").arg(splitSecret.size())},
        {"nor inside a number", splitNumber, prose.left(cut - 6) + QString("...(%1 chars)").arg(splitNumber.size())},
        {"the library's own texts stay as written",
         "Trade answered 401: held: 3; no token yet; Probe url: http://h/api/probe, mac: S1",
         "Trade answered 401: held: 3; no token yet; Probe url: http://h/api/probe, mac: S1"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(LogText::safe(row.text, known), row.logged) << row.what;
        EXPECT_EQ(LogText::safe(row.logged, known), row.logged) << row.what << ": masking twice changes nothing";
    }
}

// A secret whose places overlap: the cut moves back until it splits none,
// and where it would go on moving nothing of the text is kept.
TEST(LogText, CutsNoSecretInTwoWhereItsPlacesOverlap)
{
    LogSecrets::Known known;
    known.secrets = {QStringLiteral("ababab")};
    const int cut = 64 * 1024 - 32;
    const QString prose = QStringLiteral("word ").repeated(20000);
    const QString overlapping = prose.left(cut - 8) + "ababababab" + prose;
    const QString endless = prose.left(cut - 40) + QStringLiteral("ab").repeated(40) + prose;
    const Row rows[] = {
        {"the cut moves back to where no place is split", overlapping,
         prose.left(cut - 8) + QString("...(%1 chars)").arg(overlapping.size())},
        {"a chain of places leaves only the length", endless, QString("...(%1 chars)").arg(endless.size())},
    };
    for (const Row &row : rows)
        EXPECT_EQ(LogText::safe(row.text, known), row.logged) << row.what;
}

// What the process learns is masked from then on, in the form it is sent.
TEST(LogText, MasksWhatTheProcessLearnt)
{
    LogSecrets::rememberSecret(QStringLiteral("Learnt+Secret/1"));
    LogSecrets::rememberSecret(QStringLiteral("short"));
    LogSecrets::rememberPhone(QStringLiteral("+86 (21) 5555 0199"));
    EXPECT_EQ(LogText::safe(QStringLiteral("a Learnt+Secret/1 b Learnt%2BSecret%2F1 c short d 862155550199")),
              QStringLiteral("a ******** b ******** c short d ********0199"));
}

} // namespace
